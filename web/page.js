// The page: files in, report, downloads and players out. Everything else,
// the order of the files included, is the tool's own code, run in a worker
// (worker.js and the module after it, whose source worker-source.js holds).
// The box "Sound effects too" gives the tool its -s for the runs after it.
"use strict";

(() => {
    const body = document.body;
    const report = document.getElementById("report");
    const downloads = document.getElementById("downloads");
    const zipButton = document.getElementById("zip");
    const progress = document.getElementById("progress");
    const progressText = document.getElementById("progress-text");
    const soundsBox = document.getElementById("sounds");

    let run = null;

    function formatBytes(n) {
        if (n < 1024) return n + " bytes";
        if (n < 1024 * 1024) return (n / 1024).toFixed(1) + " KiB";
        return (n / 1024 / 1024).toFixed(1) + " MiB";
    }

    function showProgress() {
        const totalBytes = run.totalBytes;
        progress.max = Math.max(totalBytes, 1);
        progress.value = run.bytesDone;
        progressText.textContent = `${run.packagesDone} of ${run.files.length} files, ` +
            `${formatBytes(run.bytesDone)} of ${formatBytes(totalBytes)}` +
            (run.ended ? "" : "…");
    }

    // The report as the console program writes it, its bytes decoded as
    // windows-1252, with CR LF shown as a plain line break.
    function appendReport(bytes) {
        let text = run.decoder.decode(bytes, { stream: true });
        if (run.skipBanner) {
            // A worker that takes over after another one stopped prints the
            // banner again; the report has it already.
            run.bannerRest += text;
            const end = run.bannerRest.indexOf("\n");
            if (end < 0) return;
            text = run.bannerRest.slice(end + 1);
            run.skipBanner = false;
        }
        // A CR at the end of a piece waits for the piece after it. Each piece
        // gets a node of its own: setting the whole text anew for every line
        // would cost the square of the report's length.
        text = run.carry + text;
        run.carry = text.endsWith("\r") ? "\r" : "";
        if (run.carry) text = text.slice(0, -1);
        if (text) report.append(text.replace(/\r\n/g, "\n"));
    }

    // The players hold their sounds only while they are on screen or in
    // use: a browser keeps only so many media players alive in one page
    // (Chromium about a thousand, past which a player fails), whatever
    // their preload says, and one game folder holds thousands of sounds.
    // A player that comes into view takes its sound, and one that leaves it
    // lets the sound go once it is silent and without the focus.
    const inView = new WeakSet();
    const take = (player) => {
        if (!player.hasAttribute("src")) player.src = player.dataset.sound;
    };
    const release = (player) => {
        if (player.paused && player.hasAttribute("src") && document.activeElement !== player &&
            !inView.has(player)) {
            player.removeAttribute("src");
            player.load();
        }
    };
    const viewed = new IntersectionObserver((entries) => {
        for (const { target, isIntersecting } of entries) {
            if (isIntersecting) {
                inView.add(target);
                take(target);
            } else {
                inView.delete(target);
                release(target);
            }
        }
    }, { rootMargin: "25% 0px" });

    function makePlayer(name, url) {
        const player = document.createElement("audio");
        player.controls = true;
        player.preload = "none";
        player.setAttribute("aria-label", name);
        player.dataset.sound = url;
        player.addEventListener("focus", () => take(player));
        player.addEventListener("blur", () => release(player));
        player.addEventListener("pause", () => release(player));
        viewed.observe(player);
        return player;
    }

    // An output's line leaves the page: its player stops and lets its
    // sound go, and its URL goes too.
    function dropOutput({ link, item }) {
        const player = item.querySelector("audio");
        if (player) {
            viewed.unobserve(player);
            player.pause();
            player.removeAttribute("src");
            player.load();
        }
        URL.revokeObjectURL(link.href);
        item.remove();
    }

    // A later output of the same name replaces the earlier, as on disk,
    // its player included.
    function addOutput(name, blob) {
        const old = run.outputs.get(name);
        if (old) dropOutput(old);
        const item = document.createElement("li");
        const link = document.createElement("a");
        link.download = name;
        link.textContent = name;
        const label = document.createElement("span");
        label.className = "file";
        label.append(link, " (" + formatBytes(blob.size) + ")");
        item.append(label);
        if (/\.wav$/i.test(name)) {
            // A WAV sound gets a player beside its link. Player and link
            // share one URL of the same bytes, typed so that the browser
            // need not guess the format.
            link.href = URL.createObjectURL(blob.slice(0, blob.size, "audio/wav"));
            item.append(" ", makePlayer(name, link.href));
        } else {
            link.href = URL.createObjectURL(blob);
        }
        downloads.append(item);
        run.outputs.set(name, { blob, link, item });
    }

    function finish() {
        run.ended = true;
        run.worker.terminate();
        showProgress();
        zipButton.disabled = run.outputs.size === 0;
        document.getElementById("no-files").hidden = run.outputs.size !== 0;
        body.dataset.state = "done";
    }

    // One worker does the whole run. Should one stop (it never should: every
    // failure of a package is a line of the report), a new one goes on with
    // the files that were not begun.
    function startWorker(files) {
        const source = new Blob([self.BrovaskWorkerSource], { type: "text/javascript" });
        const url = URL.createObjectURL(source);
        const worker = new Worker(url);
        URL.revokeObjectURL(url);
        const thisRun = run;
        thisRun.worker = worker;
        thisRun.current = -1;
        // Whether this worker has stopped, and whether it began any file: one
        // that stops before it begins one (its module would not start, say)
        // is not followed by another, which would do the same.
        let stopped = false;
        let began = false;
        const fail = (message) => {
            if (stopped || run !== thisRun || thisRun.ended) return;
            stopped = true;
            worker.terminate();
            const at = thisRun.current >= 0 ? files[thisRun.current] : null;
            const lead = report.textContent.endsWith("\n") ? "" : "\n";
            report.append(`${lead}[The page's worker stopped${at ? " on " + at.name : ""}: ` +
                `${message}]\n`);
            if (at) thisRun.begun.add(at);
            const rest = thisRun.files.filter((file) => !thisRun.begun.has(file));
            if (!began || rest.length === 0) {
                finish();
                return;
            }
            thisRun.decoder = new TextDecoder("windows-1252");
            thisRun.skipBanner = true;
            thisRun.bannerRest = "";
            thisRun.carry = "";
            startWorker(rest);
        };
        worker.onmessage = (event) => {
            if (stopped || run !== thisRun) return;
            const message = event.data;
            switch (message.type) {
            case "report":
                appendReport(message.bytes);
                break;
            case "open":
                thisRun.current = message.index;
                thisRun.begun.add(files[message.index]);
                began = true;
                break;
            case "closed":
                thisRun.current = -1;
                thisRun.packagesDone++;
                thisRun.bytesDone += files[message.index].size;
                showProgress();
                break;
            case "file":
                addOutput(message.name, message.blob);
                break;
            case "end":
                thisRun.memory = Math.max(thisRun.memory, message.memory);
                body.dataset.memory = String(thisRun.memory);
                appendReport(new Uint8Array(0));
                finish();
                break;
            case "aborted":
                thisRun.memory = Math.max(thisRun.memory, message.memory || 0);
                body.dataset.memory = String(thisRun.memory);
                fail(message.message);
                break;
            }
        };
        worker.onerror = (event) => {
            event.preventDefault();
            fail(event.message || "error");
        };
        worker.postMessage({ type: "run", files, sounds: thisRun.sounds });
    }

    function startRun(files) {
        if (run) {
            run.worker.terminate();
            for (const output of run.outputs.values()) dropOutput(output);
        }
        report.textContent = "";
        downloads.textContent = "";
        zipButton.disabled = true;
        clearZip();
        document.getElementById("status").hidden = false;
        document.getElementById("results").hidden = false;
        body.dataset.state = "running";
        delete body.dataset.memory;
        run = {
            files,
            sounds: soundsBox.checked,
            begun: new Set(),
            outputs: new Map(),
            decoder: new TextDecoder("windows-1252"),
            skipBanner: false,
            bannerRest: "",
            carry: "",
            totalBytes: files.reduce((sum, file) => sum + file.size, 0),
            packagesDone: 0,
            bytesDone: 0,
            memory: 0,
            ended: false,
            started: performance.now(),
        };
        showProgress();
        startWorker(files);
    }

    // Every file under a dropped folder, however deep.
    async function filesOfEntry(entry, into) {
        if (entry.isFile) {
            into.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
            return;
        }
        if (!entry.isDirectory) return;
        const reader = entry.createReader();
        for (;;) {
            const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
            if (batch.length === 0) break;
            for (const child of batch) await filesOfEntry(child, into);
        }
    }

    async function droppedFiles(dataTransfer) {
        const entries = [];
        for (const item of dataTransfer.items) {
            const entry = item.kind === "file" && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
            if (entry) entries.push(entry);
        }
        if (entries.length === 0) return Array.from(dataTransfer.files);
        const files = [];
        for (const entry of entries) await filesOfEntry(entry, files);
        return files;
    }

    for (const id of ["pick-files", "pick-folder"]) {
        const input = document.getElementById(id);
        input.addEventListener("change", () => {
            const files = Array.from(input.files);
            input.value = "";
            if (files.length > 0) startRun(files);
        });
    }

    // A drop anywhere on the page; the browser must not open the file instead.
    document.addEventListener("dragover", (event) => {
        event.preventDefault();
        body.classList.add("dragging");
    });
    document.addEventListener("dragleave", (event) => {
        if (event.relatedTarget === null) body.classList.remove("dragging");
    });
    document.addEventListener("drop", async (event) => {
        event.preventDefault();
        body.classList.remove("dragging");
        const files = await droppedFiles(event.dataTransfer);
        if (files.length > 0) startRun(files);
    });

    // The zip of all the run's files, stored as they are (modules rarely
    // shrink much), made from the outputs' Blobs piece by piece. It is
    // offered as a link of its own: a download the page started by itself,
    // after the work, would count as unasked for, and browsers hold back
    // the second of those.
    const zipLink = document.getElementById("zip-link");

    function clearZip() {
        if (zipLink.href) URL.revokeObjectURL(zipLink.href);
        zipLink.removeAttribute("href");
        zipLink.hidden = true;
    }

    zipButton.addEventListener("click", async () => {
        const thisRun = run;
        const outputs = Array.from(run.outputs.entries());
        zipButton.disabled = true;
        clearZip();
        const chunks = [];
        const done = new Promise((resolve, reject) => {
            const zip = new fflate.Zip((error, chunk, final) => {
                if (error) reject(error);
                chunks.push(chunk);
                if (final) resolve();
            });
            (async () => {
                for (const [name, { blob }] of outputs) {
                    const entry = new fflate.ZipPassThrough(name);
                    zip.add(entry);
                    const reader = blob.stream().getReader();
                    for (;;) {
                        const { value, done: end } = await reader.read();
                        if (end) break;
                        entry.push(value);
                    }
                    entry.push(new Uint8Array(0), true);
                }
                zip.end();
            })().catch(reject);
        });
        try {
            await done;
            if (run !== thisRun) return;
            const blob = new Blob(chunks, { type: "application/zip" });
            zipLink.download = thisRun.sounds ? "brovask-music-and-sounds.zip" : "brovask-music.zip";
            zipLink.href = URL.createObjectURL(blob);
            zipLink.textContent = `${zipLink.download} (${formatBytes(blob.size)})`;
            zipLink.hidden = false;
        } catch (error) {
            zipLink.hidden = false;
            zipLink.textContent = `The zip could not be made: ${error}`;
        } finally {
            zipButton.disabled = run.outputs.size === 0;
        }
    });
})();

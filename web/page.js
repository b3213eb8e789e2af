// The page: files in, report, downloads and players out. Everything else,
// the order of the files included, is the tool's own code, run in a worker
// (worker.js and the module after it, whose source worker-source.js holds).
// The box "Sound effects too" gives the tool its -s for the runs after it,
// and "A folder per package" its -p. The downloads are listed in one group
// per package, in the order the packages were read, each file's line showing
// its path within its package's folder (its groups' folders and its name),
// and a search box hides the files whose lines do not hold what it says.
"use strict";

(() => {
    const body = document.body;
    const report = document.getElementById("report");
    const downloads = document.getElementById("downloads");
    const zipButton = document.getElementById("zip");
    const progress = document.getElementById("progress");
    const progressText = document.getElementById("progress-text");
    const soundsBox = document.getElementById("sounds");
    const byPackageBox = document.getElementById("by-package");
    const findBox = document.getElementById("find");
    const findCount = document.getElementById("find-count");
    const replacedNote = document.getElementById("replaced");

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

    // Each line of the list, and the output it offers.
    const outputOf = new WeakMap();

    // The players: a browser keeps only so many media players alive in one
    // page (Chromium about a thousand, past which a player fails), and
    // making one costs far more than a line of the list, while one game
    // folder holds thousands of sounds. So a sound's line has its player,
    // and the player its sound, only while the line is near the screen or
    // the player is focused or playing; once it is out of sight, silent and
    // without the focus, the player goes.
    //
    // Lines that come near the screen get their players while the page is
    // idle, a few at a time: a keystroke in the search box that brings
    // dozens of lines back shows them at once, and their players follow.
    const nearView = new WeakSet();
    const awaitingPlayers = new Set();
    function givePlayersWhileIdle(deadline) {
        // A few milliseconds at most, so that a key pressed meanwhile waits
        // no longer than that.
        const until = performance.now() + 5;
        for (const item of awaitingPlayers) {
            if (deadline.timeRemaining() <= 0 || performance.now() > until) break;
            awaitingPlayers.delete(item);
            if (nearView.has(item)) givePlayer(item);
        }
        if (awaitingPlayers.size > 0) requestIdleCallback(givePlayersWhileIdle, { timeout: 200 });
    }
    const viewed = new IntersectionObserver((entries) => {
        for (const { target, isIntersecting } of entries) {
            if (isIntersecting) {
                nearView.add(target);
                if (awaitingPlayers.size === 0) requestIdleCallback(givePlayersWhileIdle, { timeout: 200 });
                awaitingPlayers.add(target);
            } else {
                nearView.delete(target);
                awaitingPlayers.delete(target);
                takePlayer(target);
            }
        }
    }, { rootMargin: "50% 0px" });

    function givePlayer(item) {
        const output = outputOf.get(item);
        if (!output?.type || item.querySelector("audio")) return;
        const player = document.createElement("audio");
        player.controls = true;
        player.preload = "none";
        player.setAttribute("aria-label", output.shown);
        // Typed, so that the browser need not guess the format.
        player.src = URL.createObjectURL(output.blob.slice(0, output.blob.size, output.type));
        player.addEventListener("blur", () => takePlayer(item));
        player.addEventListener("pause", () => takePlayer(item));
        item.append(player);
    }

    // `leaving` for a line that leaves the page: its player goes even while
    // it plays or has the focus.
    function takePlayer(item, leaving = false) {
        const player = item.querySelector("audio");
        if (!player) return;
        if (!leaving && (!player.paused || document.activeElement === player || nearView.has(item))) return;
        player.pause();
        URL.revokeObjectURL(player.src);
        player.removeAttribute("src");
        player.load();
        player.remove();
    }

    // A line reached by keyboard has its player at once, and so has the
    // line before it, so that Tab and Shift+Tab both find the player beside
    // the link before the list has scrolled; once the focus has gone, they
    // go as any other.
    downloads.addEventListener("focusin", (event) => {
        const item = event.target.closest("li");
        if (!item) return;
        givePlayer(item);
        if (item.previousElementSibling) givePlayer(item.previousElementSibling);
    });
    downloads.addEventListener("focusout", (event) => {
        const item = event.target.closest("li");
        if (!item) return;
        setTimeout(() => {
            takePlayer(item);
            if (item.previousElementSibling) takePlayer(item.previousElementSibling);
        });
    });

    // A file's link gets the URL of its bytes when a person comes to it:
    // points at it, reaches it by keyboard, or acts on it (a click, the
    // menu, a drag), before the browser follows it. Making a URL for each of
    // thousands of files as they come would cost the page more than the run
    // itself.
    function giveLink(event) {
        const output = outputOf.get(event.target.closest?.("li"));
        if (!output || output.url || event.target !== output.link) return;
        output.url = URL.createObjectURL(output.blob);
        output.link.href = output.url;
    }
    for (const type of ["pointerover", "focusin", "click", "contextmenu", "dragstart"])
        downloads.addEventListener(type, giveLink, true);

    // The media type of a sound, by its extension, when the browser says
    // it can play it: a player is offered for those alone. Module music
    // (.it, .s3m, .xm, .mod and the like) has no media type and gets none.
    const soundTypes = new Map([["wav", "audio/wav"], ["mp3", "audio/mpeg"], ["ogg", "audio/ogg"],
        ["oga", "audio/ogg"], ["opus", "audio/ogg"], ["flac", "audio/flac"], ["m4a", "audio/mp4"],
        ["aac", "audio/aac"], ["weba", "audio/webm"], ["webm", "audio/webm"]]);
    const playable = new Map();
    function playableType(name) {
        const type = soundTypes.get(name.slice(name.lastIndexOf(".") + 1).toLowerCase());
        if (!type) return null;
        if (!playable.has(type)) playable.set(type, document.createElement("audio").canPlayType(type) !== "");
        return playable.get(type) ? type : null;
    }

    function plural(count, one, many) {
        return `${count.toLocaleString("en")} ${count === 1 ? one : many}`;
    }

    // What the search box asks for, in lower case: a file is shown when its
    // line (its groups' folders and its name) holds it, case aside, so that a
    // group's name finds the files in it.
    let query = "";
    const matches = (output) => output.lower.includes(query);

    // How many files are listed, and how many of them the search shows: in
    // the box's status line, which screen readers announce, and in each
    // group's summary.
    function showCount() {
        if (!query) {
            findCount.textContent = run.ended || run.total > 0 ? plural(run.total, "file", "files") : "";
        } else if (run.shown > 0) {
            findCount.textContent = `${run.shown.toLocaleString("en")} of ${plural(run.total, "file", "files")} shown`;
        } else {
            findCount.textContent = `No file's name or folder holds \u201c${findBox.value}\u201d ` +
                `(0 of ${plural(run.total, "file", "files")} shown)`;
        }
    }

    function showGroupCount(group) {
        group.summary.textContent = `${group.file.name}: ` + (query && group.shown !== group.count ?
            `${group.shown.toLocaleString("en")} of ${plural(group.count, "file", "files")}` :
            plural(group.count, "file", "files"));
        group.details.hidden = group.shown === 0;
    }

    // The group of a package's files: a disclosure named after the package,
    // with a button that makes a zip of its files alone. Made with the
    // package's first output, so that a package without any has none.
    function groupOf(file) {
        let group = run.groups.get(file);
        if (group) return group;
        const details = document.createElement("details");
        details.open = true;
        details.dataset.package = file.name;
        const summary = document.createElement("summary");
        const zipLine = document.createElement("p");
        zipLine.className = "package-zip";
        const button = document.createElement("button");
        button.type = "button";
        button.disabled = !run.ended;
        button.textContent = `Make a zip of ${file.name}`;
        const link = document.createElement("a");
        link.hidden = true;
        zipLine.append(button, " ", link);
        const list = document.createElement("ul");
        details.append(summary, zipLine, list);
        downloads.append(details);
        group = { file, details, summary, list, button, link, count: 0, shown: 0, outputs: new Set() };
        button.addEventListener("click", () => makeZip(group.outputs, `${file.name}.zip`, button, link));
        run.groups.set(file, group);
        return group;
    }

    // An output's line leaves the page: its player stops and lets its
    // sound go, and its URL goes too; a group left without files goes.
    function dropOutput(output) {
        const { item, group } = output;
        if (output.type) {
            viewed.unobserve(item);
            nearView.delete(item);
            awaitingPlayers.delete(item);
            takePlayer(item, true);
        }
        if (output.url) URL.revokeObjectURL(output.url);
        item.remove();
        group.outputs.delete(output);
        group.count--;
        run.total--;
        if (!item.hidden) {
            group.shown--;
            run.shown--;
        }
        if (group.count === 0) {
            group.details.remove();
            run.groups.delete(group.file);
        } else {
            showGroupCount(group);
        }
    }

    // A later output of the same path (its package's folder and the folders
    // of its groups, with -p, and its name) replaces the earlier, as on disk,
    // its player included. The folder comes as one path, its folders joined
    // by "/" ("OutdoorAmbience/BThunder"), the package's folder first.
    function addOutput(file, folder, name, blob) {
        const path = folder ? `${folder}/${name}` : name;
        // The line shows the path within the package's folder
        // ("BThunder/Wolves.wav"): the group it is listed in names the
        // package already.
        const slash = folder.indexOf("/");
        const shown = slash < 0 ? name : `${folder.slice(slash + 1)}/${name}`;
        const old = run.outputs.get(path);
        if (old) {
            dropOutput(old);
            run.replaced++;
        }
        const group = groupOf(file);
        const item = document.createElement("li");
        item.dataset.path = path;
        // The link leads nowhere until a person comes to it (giveLink). The
        // browser saves the file under its name alone.
        const link = document.createElement("a");
        link.download = name;
        link.href = "#";
        link.textContent = shown;
        const label = document.createElement("span");
        label.className = "file";
        label.append(link, " (" + formatBytes(blob.size) + ")");
        item.append(label);
        // A sound that the browser plays gets a player beside its link.
        const type = playableType(name);
        const output = { path, shown, lower: shown.toLowerCase(), blob, type, link, url: null, item, group };
        outputOf.set(item, output);
        item.hidden = !matches(output);
        group.list.append(item);
        if (type) viewed.observe(item);
        group.outputs.add(output);
        group.count++;
        run.total++;
        if (!item.hidden) {
            group.shown++;
            run.shown++;
        }
        showGroupCount(group);
        run.outputs.set(path, output);
    }

    // The search: each keystroke shows the files whose names hold the
    // box's text, and hides the rest, groups left empty included. Only the
    // lines whose state changes are touched.
    function applyQuery() {
        query = findBox.value.toLowerCase();
        if (!run) return;
        const changed = new Set();
        for (const output of run.outputs.values()) {
            const hide = !matches(output);
            if (output.item.hidden === hide) continue;
            output.item.hidden = hide;
            output.group.shown += hide ? -1 : 1;
            run.shown += hide ? -1 : 1;
            changed.add(output.group);
        }
        for (const group of changed) showGroupCount(group);
        showCount();
    }
    findBox.addEventListener("input", applyQuery);

    function finish() {
        run.ended = true;
        run.worker.terminate();
        showProgress();
        showCount();
        zipButton.disabled = run.outputs.size === 0;
        for (const group of run.groups.values()) group.button.disabled = false;
        document.getElementById("no-files").hidden = run.outputs.size !== 0;
        document.getElementById("file-tools").hidden = run.outputs.size === 0;
        if (run.replaced > 0) {
            replacedNote.textContent = `${plural(run.replaced, "file was", "files were")} replaced by a ` +
                "later file of the same name" + (run.byPackage ? "." :
                    "; tick \u201cA folder per package\u201d and run the files again to keep them all.");
            replacedNote.hidden = false;
        }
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
                if (query) showCount();
                break;
            case "file":
                // The outputs of a package come between its "open" and
                // "closed".
                addOutput(files[thisRun.current], message.folder, message.name, message.blob);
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
        worker.postMessage({ type: "run", files, sounds: thisRun.sounds, byPackage: thisRun.byPackage });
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
        replacedNote.hidden = true;
        findBox.value = "";
        query = "";
        document.getElementById("file-tools").hidden = false;
        document.getElementById("status").hidden = false;
        document.getElementById("results").hidden = false;
        body.dataset.state = "running";
        delete body.dataset.memory;
        run = {
            files,
            sounds: soundsBox.checked,
            byPackage: byPackageBox.checked,
            begun: new Set(),
            outputs: new Map(),
            groups: new Map(),
            total: 0,
            shown: 0,
            replaced: 0,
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
        showCount();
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

    // A zip of outputs, stored as they are (modules rarely shrink much),
    // each under its path, made from the outputs' Blobs piece by piece. It
    // is offered as a link of its own: a download the page started by
    // itself, after the work, would count as unasked for, and browsers hold
    // back the second of those. The page holds one zip at a time, so that
    // zips of every package never add up to a copy of every output: making
    // one lets the last one go (its button makes it again).
    const zipLink = document.getElementById("zip-link");
    let heldZip = null;

    function clearZip() {
        if (!heldZip) return;
        if (heldZip.href) URL.revokeObjectURL(heldZip.href);
        heldZip.removeAttribute("href");
        heldZip.hidden = true;
        heldZip = null;
    }

    async function makeZip(outputs, fileName, button, link) {
        if (button.dataset.busy) return;
        button.dataset.busy = "yes";
        const thisRun = run;
        const entries = Array.from(outputs, ({ path, blob }) => [path, blob]);
        clearZip();
        heldZip = link;
        const chunks = [];
        const done = new Promise((resolve, reject) => {
            const zip = new fflate.Zip((error, chunk, final) => {
                if (error) reject(error);
                chunks.push(chunk);
                if (final) resolve();
            });
            (async () => {
                for (const [path, blob] of entries) {
                    const entry = new fflate.ZipPassThrough(path);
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
            if (run !== thisRun || heldZip !== link) return;
            const blob = new Blob(chunks, { type: "application/zip" });
            link.download = fileName;
            link.href = URL.createObjectURL(blob);
            link.textContent = `${fileName} (${formatBytes(blob.size)})`;
            link.hidden = false;
        } catch (error) {
            if (run !== thisRun || heldZip !== link) return;
            link.hidden = false;
            link.textContent = `The zip could not be made: ${error}`;
        } finally {
            delete button.dataset.busy;
        }
    }

    zipButton.addEventListener("click", () => makeZip(run.outputs.values(),
        run.sounds ? "brovask-music-and-sounds.zip" : "brovask-music.zip", zipButton, zipLink));
})();

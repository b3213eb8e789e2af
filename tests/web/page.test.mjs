// The page in headless Chromium, each run compared with the console program
// run on the same files: the report line for line, every download byte for
// byte, with axe-core's accessibility check of the page. Needs the site
// (tools/build-web.sh), build/Brovask, build/tests/web_fixtures (or the
// paths in BROVASK_WEB_SITE, BROVASK_PROGRAM and BROVASK_WEB_FIXTURES) and
// the node modules (npm ci).
import assert from "node:assert/strict";
import { closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync,
    writeSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import { unzipSync } from "fflate";
import * as web from "./browser.mjs";

const example = join(web.root, "examples/DemoTune.umx");
const realMusic = join(web.shared, "fixtures/real-music");
const realSounds = join(web.shared, "fixtures/real-sounds");

let server;
let origin;
let browser;
let fixtures;

before(async () => {
    for (const needed of [join(web.site, "index.html"), web.program, web.fixtureWriter])
        assert.ok(existsSync(needed), `${needed} is missing: build it first`);
    assert.ok(existsSync(web.axeScript), `${web.axeScript} is missing: run npm ci`);
    ({ server, origin } = await web.serveSite());
    browser = await web.launchBrowser();
    browser.allow(origin);
    fixtures = web.writeFixtures();
});

after(async () => {
    await browser?.close();
    server?.close();
    if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

// The page's downloads are the console program's files: the same names (as
// windows-1252 shows them) and the same bytes.
function assertSameFiles(pageFiles, nativeFiles) {
    assert.deepEqual([...pageFiles.keys()].sort(), [...nativeFiles.keys()].sort());
    for (const [name, bytes] of pageFiles)
        assert.ok(bytes.equals(nativeFiles.get(name)), `${name} differs from the console program's`);
}

// The length of the sound in the player `selector`, once a person reaches
// it by keyboard.
async function playerDuration(page, selector) {
    await page.focus(selector);
    return page.$eval(selector, (audio) => new Promise((resolve, reject) => {
        const done = () => resolve(audio.duration);
        const fail = () => reject(new Error(`player error ${audio.error?.code}`));
        if (audio.readyState >= 1) done();
        else if (audio.error) fail();
        audio.addEventListener("loadedmetadata", done);
        audio.addEventListener("error", fail);
    }));
}

async function assertPageLikeNative(page, paths, options = {}) {
    const got = await web.runPage(page, paths, options);
    const native = web.runNative(paths, options.sounds ? ["-s"] : []);
    assert.equal(got.report, native.report);
    assertSameFiles(got.files, native.files);
    return got;
}

describe("the page", () => {
    test("extracts the example package as the console program does, picked or dropped", async () => {
        const { page, errors } = await web.openPage(browser, origin + "/");
        await assertPageLikeNative(page, [example]);
        // WebAssembly memory stays within the native bound, four times the
        // tables' bytes plus 8 MiB.
        assert.ok(Number(await page.getAttribute("body", "data-memory")) <= 8 * 1024 ** 2 + 4 * 76);
        // A drop starts a new run that replaces the old one: the report and
        // the downloads are those of the dropped files alone.
        const bytes = [...readFileSync(example)];
        const dropOne = async (name) => {
            await page.evaluate(([data, fileName]) => {
                document.body.dataset.state = "waiting";
                const transfer = new DataTransfer();
                transfer.items.add(new File([new Uint8Array(data)], fileName));
                document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
            }, [bytes, name]);
            await page.waitForSelector("body[data-state=done]", { state: "attached" });
            return web.collect(page);
        };
        const dropped = await dropOne("Dropped.umx");
        assert.match(dropped.report, /^File: "Dropped\.umx", Size: 4372 bytes$/m);
        assert.doesNotMatch(dropped.report, /DemoTune\.umx/);
        assert.deepEqual([...dropped.files.keys()], ["DemoTune.mod"]);

        // A file name outside ASCII shows as the Windows program shows it, in
        // windows-1252, never as the bytes of its UTF-8 spelling; a character
        // that code page lacks shows as "?".
        const named = await dropOne("Caf\u00e9 \u2126.umx");
        assert.match(named.report, /^File: "Caf\u00e9 \?\.umx", Size: 4372 bytes$/m);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("gives the console program's report and files for a mixed run, and one zip of them", async (t) => {
        const paths = web.filesUnder(join(fixtures, "mixed"));
        if (existsSync(realMusic)) paths.push(...web.filesUnder(realMusic));
        else t.diagnostic(`${realMusic} is missing: the real packages are left out`);
        const { page, errors } = await web.openPage(browser, origin + "/");
        const got = await assertPageLikeNative(page, paths);
        // The later of two outputs of one name replaces the earlier, and a
        // package among the outputs is never replaced.
        assert.equal(got.files.get("Same.mod").length, 200);
        // No object's data passes through WebAssembly memory, which stays
        // within the bound of these small tables.
        assert.ok(Number(await page.getAttribute("body", "data-memory")) <= 8 * 1024 ** 2 + 4 * 65536);
        assert.match(got.report, /"Inner\.umx" \(Offset: 0x0024, Size: 50 bytes\)\n  Extract\.\.\.\nError create file\.\n/);

        await page.click("#zip");
        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#zip-link[href]")]);
        const zip = unzipSync(readFileSync(await download.path()));
        assert.deepEqual(Object.keys(zip).sort(), [...got.files.keys()].sort());
        for (const [name, bytes] of got.files)
            assert.ok(Buffer.from(zip[name]).equals(bytes), `${name} in the zip differs`);

        assert.deepEqual(errors, []);
        await page.close();
    });

    test("with sound effects ticked, gives `Brovask -s`'s report and files, a player for each WAV",
        async (t) => {
            // Built sound packages, good, empty and damaged, and music beside
            // them, with the real sound packages where they are at hand.
            const paths = [...web.filesUnder(join(fixtures, "sounds")), example];
            if (existsSync(realSounds)) paths.push(...web.filesUnder(realSounds));
            else t.diagnostic(`${realSounds} is missing: the real packages are left out`);
            const { page, errors } = await web.openPage(browser, origin + "/");
            assert.deepEqual(await web.axeViolations(page), []);

            // Off by default, and unticked the page is what it always was:
            // every package that holds no music says so.
            assert.equal(await page.isChecked("input[name=sounds]"), false);
            const plain = await assertPageLikeNative(page, paths, { input: "drop" });
            assert.equal(plain.report.match(/^Found "Sound"/m), null);
            assert.equal(await page.$("#downloads audio"), null);
            if (existsSync(realSounds))
                assert.match(plain.report, /^File: "DMatch\.uax", Size: 177443 bytes\n(?:[^\n]*\n){6}Not found "Music" object in this file\.$/m);

            // Ticked: the console program's -s, report and files alike.
            const got = await assertPageLikeNative(page, paths, { input: "drop", sounds: true });
            const wavs = [...got.files.keys()].filter((name) => name.endsWith(".wav"));
            assert.ok(wavs.length > 0, "the run wrote sounds");
            // No sound's data passes through WebAssembly memory either.
            assert.ok(Number(await page.getAttribute("body", "data-memory")) <= 8 * 1024 ** 2 + 4 * 65536);
            // Every WAV has its own player beside its link, named after the
            // file and sharing its bytes; nothing else has one.
            const items = await page.$$eval("#downloads li", (list) => list.map((item) => {
                const link = item.querySelector("a");
                const players = item.querySelectorAll("audio");
                return [link.download, players.length === 0 ? null : {
                    count: players.length,
                    name: players[0].getAttribute("aria-label"),
                    controls: players[0].controls,
                    preload: players[0].preload,
                    sound: players[0].dataset.sound === link.href,
                }];
            }));
            assert.equal(items.length, got.files.size);
            for (const [name, player] of items) {
                assert.deepEqual(player, name.endsWith(".wav") ?
                    { count: 1, name, controls: true, preload: "none", sound: true } : null, name);
            }
            // A player plays: reached, it takes its link's sound and the
            // browser reads its length, which the page's content security
            // policy must let it load. The player of a name written twice
            // plays the later sound, 500 samples at 8,000 a second.
            const first = await playerDuration(page, "#downloads audio");
            assert.ok(Number.isFinite(first) && first > 0, `duration ${first}`);
            const twice = '#downloads audio[aria-label="Twice.wav"]';
            assert.equal(await playerDuration(page, twice), 500 / 8000);
            assert.equal(await page.$eval(twice, (audio) => audio.src === audio.closest("li").querySelector("a").href), true);

            // The keyboard reaches the box, every link and every player.
            const reached = await web.tabOrder(page);
            for (const [name, player] of items) {
                assert.ok(reached.includes(`a ${name}`), `the link of ${name} by keyboard`);
                if (player) assert.ok(reached.includes(`audio ${name}`), `the player of ${name} by keyboard`);
            }
            assert.ok(reached.includes("input sounds"), reached.join("; "));

            // The zip holds the sounds too, as the console program wrote them.
            await page.click("#zip");
            const [download] = await Promise.all([page.waitForEvent("download"), page.click("#zip-link[href]")]);
            assert.equal(download.suggestedFilename(), "brovask-music-and-sounds.zip");
            const zip = unzipSync(readFileSync(await download.path()));
            assert.deepEqual(Object.keys(zip).sort(), [...got.files.keys()].sort());
            for (const [name, bytes] of got.files)
                assert.ok(Buffer.from(zip[name]).equals(bytes), `${name} in the zip differs`);

            assert.deepEqual(await web.axeViolations(page), []);

            // A sound played from the keyboard stops when a new run clears
            // the page, and its player lets it go.
            const buzz = await page.$('#downloads audio[aria-label="Buzz.wav"]');
            await buzz.focus();
            await page.keyboard.press("Space");
            await page.waitForFunction((audio) => !audio.paused && audio.currentTime > 0, buzz);
            await web.runPage(page, [example]);
            assert.deepEqual(await buzz.evaluate((audio) => [audio.isConnected, audio.paused, audio.hasAttribute("src")]),
                [false, true, false]);

            // The picture of the page for the README (docs/page.png): the
            // example and a real sound package, with sound effects ticked.
            if (process.env.BROVASK_WEB_SCREENSHOT) {
                const sounds = existsSync(realSounds) ? join(realSounds, "DMatch.uax") : join(fixtures, "sounds/Good.uax");
                await web.runPage(page, [example, sounds], { sounds: true });
                await page.waitForFunction(() => [...document.querySelectorAll("#downloads audio")].every(
                    (audio) => audio.readyState >= 1));
                await page.screenshot({ path: process.env.BROVASK_WEB_SCREENSHOT, fullPage: true });
            }
            assert.deepEqual(errors, []);
            await page.close();
        });

    test("keeps every player of a run with thousands of sounds playable", async () => {
        // A browser keeps only so many media players alive in a page: each
        // player holds its sound only while a person is at it.
        const paths = [join(fixtures, "many/Many.uax")];
        const { page, errors } = await web.openPage(browser, origin + "/");
        const got = await assertPageLikeNative(page, paths, { sounds: true });
        assert.equal(got.files.size, 1200);
        const held = () => page.$$eval("#downloads audio[src]", (list) => list.length);
        assert.ok(await held() < 100, `${await held()} players hold their sounds`);
        assert.equal(await playerDuration(page, '#downloads audio[aria-label="S1199.wav"]'), 80 / 8000);
        assert.equal(await playerDuration(page, '#downloads audio[aria-label="S0000.wav"]'), 80 / 8000);
        assert.ok(await held() < 100, `${await held()} players hold their sounds`);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("takes every file under a picked or dropped folder, ordered by bare name", async () => {
        const folder = join(fixtures, "folder");
        const { page, errors } = await web.openPage(browser, origin + "/");
        const got = await web.runPage(page, [folder], { input: "#pick-folder" });
        const native = web.runNative(web.filesUnder(folder));
        assert.equal(got.report, native.report);
        assertSameFiles(got.files, native.files);
        assert.deepEqual(got.report.match(/^File: "[^"]*"/gm),
            ['File: "B.umx"', 'File: "a.umx"', 'File: "notes.txt"', 'File: "top.umx"']);

        // A dropped folder: its entries as the browser hands them over, in
        // batches, each folder read until it gives an empty one.
        const bytes = [...readFileSync(example)];
        await page.evaluate((data) => {
            document.body.dataset.state = "waiting";
            const file = (name) => ({ isFile: true, isDirectory: false,
                file: (done) => done(new File([new Uint8Array(data)], name)) });
            const folder = (...batches) => ({ isFile: false, isDirectory: true, createReader() {
                let next = 0;
                return { readEntries: (done) => done(batches[next++] || []) };
            } });
            const tree = folder([file("z.umx"), folder([file("A.umx")], [folder([file("m.umx")])])],
                [file("b.umx")]);
            const drop = new Event("drop", { bubbles: true, cancelable: true });
            Object.defineProperty(drop, "dataTransfer", { value: { items: [
                { kind: "file", webkitGetAsEntry: () => tree }] } });
            document.dispatchEvent(drop);
        }, bytes);
        await page.waitForSelector("body[data-state=done]", { state: "attached" });
        const dropped = await web.collect(page);
        assert.deepEqual(dropped.report.match(/^File: "[^"]*"/gm),
            ['File: "A.umx"', 'File: "b.umx"', 'File: "m.umx"', 'File: "z.umx"']);
        assert.equal(dropped.report.match(/^  Extract\.\.\.done\.$/gm).length, 4);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("refuses output names that a download could not keep on some system", async () => {
        const paths = web.filesUnder(join(fixtures, "hostile"));
        const { page, errors } = await web.openPage(browser, origin + "/");
        const got = await web.runPage(page, paths);
        const native = web.runNative(paths);
        // Where the console program on Linux wrote a Hostile package's file,
        // the page says "Error create file." instead; everything else agrees.
        const expected = native.report.split(/(?=^=+$)/m).map((block) => block.startsWith("=") &&
            block.includes('File: "Hostile') ? block.replace(/  Extract\.\.\.done\.\n/, "  Extract...\nError create file.\n") : block).join("");
        assert.equal(got.report, expected);
        assert.equal(got.report.match(/^Error create file\.$/gm).length,
            paths.filter((path) => basename(path).startsWith("Hostile")).length);
        assertSameFiles(got.files, new Map(["Plain.mod", "dot..mod", "Console.mod"].map(
            (name) => [name, native.files.get(name)])));
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("survives a package that claims billions of names, and goes on with the next", async (t) => {
        // A header claiming 4,294,967,295 names from offset 36, over 3 GiB of
        // zero bytes that the file system does not store: every name reads
        // as an empty one, and the table outgrows the page's memory long
        // before the file ends.
        const dir = join(fixtures, "huge");
        mkdirSync(dir);
        const huge = join(dir, "Billions.umx");
        const header = Buffer.alloc(36);
        header.writeUInt32LE(0x9e2a83c1, 0);
        header.writeUInt16LE(69, 4);
        header.writeUInt32LE(0xffffffff, 12);
        header.writeUInt32LE(36, 16);
        const fd = openSync(huge, "w");
        writeSync(fd, header);
        ftruncateSync(fd, 3 * 1024 ** 3);
        closeSync(fd);
        // A package changed on the disk after it was picked, while the huge
        // one is read: the browser no longer reads it, and it reads as ended.
        const changed = join(dir, "Changed.umx");
        writeFileSync(changed, readFileSync(example));
        const tune = join(dir, "Tune.umx");
        writeFileSync(tune, readFileSync(example));
        const native = web.runNative([tune]);
        const { page, errors } = await web.openPage(browser, origin + "/");
        const started = Date.now();
        await page.evaluate(() => { document.body.dataset.state = "waiting"; });
        await page.setInputFiles("#pick-files", [huge, changed, tune]);
        writeFileSync(changed, "changed since");
        await page.waitForSelector("body[data-state=done]", { state: "attached", timeout: 600000 });
        const got = await web.collect(page);
        const memory = Number(await page.getAttribute("body", "data-memory"));
        t.diagnostic(`${Date.now() - started} ms, peak WebAssembly memory ${memory} bytes`);
        const tail = native.report.slice(native.report.indexOf("=====")); // the tune's lines
        assert.match(got.report, /^Name count   : 4294967295, Name Table offset  : 36\n(?:[^\n]*\n){2}Not enough memory\.\n/m);
        assert.ok(got.report.endsWith(`=\nFile: "Changed.umx", Size: 4372 bytes\nError read file.\n${tail}`),
            "the changed package and the tune follow the huge package");
        assertSameFiles(got.files, native.files);
        // A download is read from its package when it is made: once the
        // package has changed, it fails instead of giving other bytes.
        writeFileSync(tune, Buffer.alloc(4372, 0x55));
        assert.ok(await page.$eval("#downloads a", (a) => fetch(a.href).then((r) => r.arrayBuffer()).then(
            () => false, () => true)), "a download of a changed package fails");
        assert.ok(memory > 0 && memory <= 512 * 1024 ** 2, `${memory} bytes of memory`);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("goes on with the next file when its worker stops", async () => {
        // The worker is made to fail as a package ends, as an abort of the
        // module would: the page says so and a new worker takes the files
        // that were not begun, without a second banner, with sound effects
        // as the run began.
        const paths = [join(fixtures, "mixed/Good.umx"), example, join(fixtures, "mixed/lower.umx"),
            join(fixtures, "sounds/Map.unr")];
        const { page, errors } = await web.openPage(browser, origin + "/");
        await page.evaluate(() => {
            self.BrovaskWorkerSource = `
                const brovaskRealPost = self.postMessage.bind(self);
                self.postMessage = (message, transfer) => {
                    if (message.type === "closed" && brovaskFiles[message.index].name === "Good.umx")
                        throw new Error("stopped for the test");
                    brovaskRealPost(message, transfer);
                };
            ` + self.BrovaskWorkerSource;
        });
        const got = await web.runPage(page, paths, { sounds: true });
        const native = web.runNative(paths, ["-s"]);
        const blocks = native.report.split(/(?=^=+$)/m);
        assert.equal(got.report, blocks[0] + blocks[1] + blocks[2] +
            "[The page's worker stopped on Good.umx: Error: stopped for the test]\n" + blocks[3] + blocks[4]);
        assert.ok(got.files.has("Door.wav"));
        assertSameFiles(got.files, native.files);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("runs opened from the disk (file://), unpacked from the release zip", async () => {
        const zip = unzipSync(readFileSync(join(web.site, "../brovask-1.0-web.zip")));
        const unpacked = join(fixtures, "unpacked");
        for (const [name, bytes] of Object.entries(zip)) {
            mkdirSync(dirname(join(unpacked, name)), { recursive: true });
            writeFileSync(join(unpacked, name), bytes);
        }
        const folder = join(unpacked, "brovask-1.0-web");
        browser.allow(pathToFileURL(folder).href);
        const { page, errors } = await web.openPage(browser, pathToFileURL(join(folder, "index.html")).href);
        await assertPageLikeNative(page, [example]);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("asks no host but its own, and may not", async () => {
        assert.ok(browser.requests.length > 0);
        assert.deepEqual(browser.foreign, []);
        // Its content security policy refuses a request to another host
        // before it is made.
        const { page } = await web.openPage(browser, origin + "/");
        const refused = await page.evaluate(() => fetch("http://192.0.2.1/").then(() => false, () => true));
        assert.ok(refused);
        assert.deepEqual(browser.foreign, []);
        await page.close();
    });
});

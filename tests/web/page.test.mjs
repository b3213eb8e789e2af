// The page in headless Chromium, each run compared with the console program
// run on the same files: the report line for line, every download byte for
// byte, with axe-core's accessibility check of the page. Needs the site
// (tools/build-web.sh), build/Brovask, build/tests/web_fixtures (or the
// paths in BROVASK_WEB_SITE, BROVASK_PROGRAM and BROVASK_WEB_FIXTURES) and
// the node modules (npm ci).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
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
const realGames = join(web.shared, "fixtures/real-games");
const realGames2 = join(web.shared, "fixtures/real-games-2");
const realUe3 = join(web.shared, "fixtures/real-ue3");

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

// The page's downloads are the console program's files: the same paths
// (as windows-1252 shows them) and the same bytes.
function assertSameFiles(pageFiles, nativeFiles) {
    assert.deepEqual([...pageFiles.keys()].sort(), [...nativeFiles.keys()].sort());
    for (const [name, bytes] of pageFiles)
        assert.ok(bytes.equals(nativeFiles.get(name)), `${name} differs from the console program's`);
}

// The length of the sound in the player of the file at `path`, once a
// person reaches it by keyboard: its link, then the player beside it.
async function playerDuration(page, path) {
    await page.focus(`#downloads li[data-path="${path}"] a`);
    const selector = `#downloads li[data-path="${path}"] audio`;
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

// The folders of the real packages, each with a note where it is missing.
function realPackages(t, ...folders) {
    const paths = [];
    for (const folder of folders) {
        if (existsSync(folder)) paths.push(...web.filesUnder(folder));
        else t.diagnostic(`${folder} is missing: its real packages are left out`);
    }
    return paths;
}

async function assertPageLikeNative(page, paths, options = {}) {
    const got = await web.runPage(page, paths, options);
    const native = web.runNative(paths, [...(options.sounds ? ["-s"] : []), ...(options.byPackage ? ["-p"] : [])]);
    assert.equal(got.report, native.report);
    assertSameFiles(got.files, native.files);
    return { ...got, native };
}

// The groups that the console program's report calls for: each package
// that has a file left when the run ends (a later file of the same path
// replaces an earlier one), in the order the packages were read, with the
// number of its files, and its folder (-p: the file name less its
// extension).
function expectedGroups(report, byPackage) {
    const packages = [];
    const writer = new Map();
    for (const block of report.split(/(?=^=+$)/m)) {
        const file = block.match(/^File: "(.*)", Size/m)?.[1];
        if (!file) continue;
        const dot = file.lastIndexOf(".");
        const folder = dot > 0 ? file.slice(0, dot) : file;
        packages.push({ file, folder });
        for (const [, name] of block.matchAll(/^Found "\w+" object: "(.*)" \(Offset: .*\n  Extract\.\.\.done\.$/gm))
            writer.set(byPackage ? `${folder}/${name}` : name, packages.length - 1);
    }
    const counts = packages.map(() => 0);
    for (const index of writer.values()) counts[index]++;
    return packages.map((p, index) => ({ ...p, count: counts[index] })).filter((p) => p.count > 0);
}

// The groups as the page shows them, each with the paths of its files.
function pageGroups(page) {
    return page.$$eval("#downloads details", (list) => list.map((details) => ({
        package: details.dataset.package,
        open: details.open,
        summary: details.querySelector("summary").textContent,
        paths: [...details.querySelectorAll("li")].map((item) => item.dataset.path),
    })));
}

// With a folder per package, the report does not say which group's folder
// an output went to, so the groups' counts are checked against the files
// themselves: each file, under its package's folder, in one group.
async function assertGroups(page, report, byPackage, files) {
    const groups = await pageGroups(page);
    const expected = expectedGroups(report, byPackage);
    const summary = (file, count) => `${file}: ${count} ${count === 1 ? "file" : "files"}`;
    if (!byPackage) {
        assert.deepEqual(groups.map((group) => [group.package, group.open, group.summary, group.paths.length]),
            expected.map(({ file, count }) => [file, true, summary(file, count), count]));
        return groups;
    }
    assert.deepEqual(groups.map((group) => [group.package, group.open, group.summary]),
        expected.map(({ file }, index) => [file, true, summary(file, groups[index]?.paths.length)]));
    for (const [index, group] of groups.entries())
        assert.ok(group.paths.every((path) => path.startsWith(expected[index].folder + "/")), group.package);
    assert.deepEqual(groups.flatMap((group) => group.paths).sort(), [...files.keys()].sort());
    return groups;
}

// Every line's player once its line is reached: one for each file whose
// path `playable` matches, named after the line and holding the file's
// bytes; none for the rest. Returns [name, player] for each line, the name
// being the link's.
async function assertPlayers(page, files, playable) {
    const items = await page.$$eval("#downloads li", (list) => Promise.all(list.map(async (item) => {
        const link = item.querySelector("a");
        link.focus();
        const players = item.querySelectorAll("audio");
        if (players.length === 0) return [item.dataset.path, link.download, link.textContent, null];
        const bytes = await (await fetch(players[0].src)).arrayBuffer();
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
        return [item.dataset.path, link.download, link.textContent, {
            count: players.length,
            name: players[0].getAttribute("aria-label"),
            controls: players[0].controls,
            preload: players[0].preload,
            sound: Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join(""),
        }];
    })));
    assert.equal(items.length, files.size);
    for (const [path, , shown, player] of items) {
        const sound = createHash("sha256").update(files.get(path)).digest("hex");
        assert.deepEqual(player, playable.test(path) ?
            { count: 1, name: shown, controls: true, preload: "none", sound } : null, path);
    }
    return items.map(([, name, , player]) => [name, player]);
}

// The zip that a button makes, once saved through its link: its file name
// and its entries.
async function zipOf(page, button, link) {
    await page.click(button);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(`${link}[href]`)]);
    return { name: download.suggestedFilename(), entries: unzipSync(readFileSync(await download.path())) };
}

function assertZipHolds(zip, files) {
    assert.deepEqual(Object.keys(zip).sort(), [...files.keys()].sort());
    for (const [path, bytes] of files)
        assert.ok(Buffer.from(zip[path]).equals(bytes), `${path} in the zip differs`);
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

        // A link acted on before anyone pointed at it or focused it, as a
        // screen reader may, saves its file all the same.
        await page.evaluate(() => { document.body.dataset.state = "waiting"; });
        await page.setInputFiles("#pick-files", [example]);
        await page.waitForSelector("body[data-state=done]", { state: "attached" });
        const [saved] = await Promise.all([page.waitForEvent("download"),
            page.$eval("#downloads li a", (a) => a.click())]);
        assert.equal(saved.suggestedFilename(), "DemoTune.mod");
        assert.ok(readFileSync(await saved.path()).equals(dropped.files.get("DemoTune.mod")));
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("gives the console program's report and files for a mixed run, grouped by package, and zips of them",
        async (t) => {
        const paths = [...web.filesUnder(join(fixtures, "mixed")), ...realPackages(t, realMusic)];
        const { page, errors } = await web.openPage(browser, origin + "/");
        const got = await assertPageLikeNative(page, paths);
        // The later of two outputs of one name replaces the earlier, and a
        // package among the outputs is never replaced.
        assert.equal(got.files.get("Same.mod").length, 200);
        // No object's data passes through WebAssembly memory, which stays
        // within the bound of these small tables.
        assert.ok(Number(await page.getAttribute("body", "data-memory")) <= 8 * 1024 ** 2 + 4 * 65536);
        assert.match(got.report, /"Inner\.umx" \(Offset: 0x0024, Size: 50 bytes\)\n  Extract\.\.\.\nError create file\.\n/);

        // One group per package that has files, in the order read: Same1.umx,
        // whose only file Same2.umx replaced, has none, and the page says
        // that a file was replaced.
        const groups = await assertGroups(page, got.report, false);
        assert.ok(!groups.some((group) => group.package === "Same1.umx"));
        assert.deepEqual(groups.find((group) => group.package === "Good.umx").paths, ["Alpha.it", "Beta.it"]);
        assert.match(await page.textContent("#replaced"), /^1 file was replaced by a later file of the same name; tick \u201cA folder per package\u201d/);

        const whole = await zipOf(page, "#zip", "#zip-link");
        assert.equal(whole.name, "brovask-music.zip");
        assertZipHolds(whole.entries, got.files);
        // A package's zip holds its files alone; the page holds one zip at a
        // time, so the zip of all files lets its link go.
        const good = await zipOf(page, '[data-package="Good.umx"] .package-zip button', '[data-package="Good.umx"] .package-zip a');
        assert.equal(good.name, "Good.umx.zip");
        assertZipHolds(good.entries, new Map(["Alpha.it", "Beta.it"].map((name) => [name, got.files.get(name)])));
        assert.equal(await page.$("#zip-link[href]"), null);

        assert.deepEqual(errors, []);
        await page.close();
    });

    test("with sound effects ticked, gives `Brovask -s`'s report and files, a player for each sound the browser plays",
        async (t) => {
            // Built sound packages, good, empty and damaged, and music beside
            // them, with the real sound packages where they are at hand.
            const paths = [...web.filesUnder(join(fixtures, "sounds")), example,
                ...realPackages(t, realSounds, realGames)];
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
            // Every layout of a sound, and the other signature, in the page
            // too: Killing Floor, SWAT 4, UT2004.
            if (existsSync(realGames)) {
                for (const name of ["MP5_Silenced_fire01.wav", "Beretta_Fire.wav", "DistantTank.wav"])
                    assert.ok(got.files.has(name), name);
                assert.doesNotMatch(got.report, /^Unknown /m);
            }
            // No sound's data passes through WebAssembly memory either.
            assert.ok(Number(await page.getAttribute("body", "data-memory")) <= 8 * 1024 ** 2 + 4 * 65536);
            await assertGroups(page, got.report, false);
            // Every sound that the browser plays (WAV, Ogg and MP3 here) has
            // its own player beside its link once its line is reached, named
            // after the file and holding the file's bytes; nothing else has
            // one.
            const items = await assertPlayers(page, got.files, /\.(wav|ogg|mp3)$/);
            // A player plays: reached, the browser reads its sound's length,
            // which the page's content security policy must let it load. The
            // player of a name written twice plays the later sound, 500
            // samples at 8,000 a second.
            const first = await playerDuration(page, "Beep.wav");
            assert.ok(Number.isFinite(first) && first > 0, `duration ${first}`);
            assert.equal(await playerDuration(page, "Twice.wav"), 500 / 8000);
            // An Ogg Opus sound of 25 packets of 20 ms, and an MP3 of 20
            // frames of 1,152 samples at 44,100 a second, play too (their
            // lengths as the browser reckons them, within a few ms).
            for (const [name, seconds] of [["Chant.ogg", 0.5], ["Shot.mp3", 20 * 1152 / 44100]]) {
                const length = await playerDuration(page, name);
                assert.ok(Math.abs(length - seconds) < 0.02, `${name} lasts ${length} s`);
            }

            // The keyboard reaches the boxes, the search box, every group's
            // toggle and zip button, every link and every player.
            const groups = await pageGroups(page);
            // A player takes several presses of the key: its own controls.
            const reached = await web.tabOrder(page, 8 * items.length + 4 * groups.length + 50);
            for (const [name, player] of items) {
                assert.ok(reached.includes(`a ${name}`), `the link of ${name} by keyboard`);
                if (player) assert.ok(reached.includes(`audio ${name}`), `the player of ${name} by keyboard`);
            }
            for (const group of groups) {
                assert.ok(reached.includes(`summary ${group.package}`), `the toggle of ${group.package} by keyboard`);
                assert.ok(reached.includes(`button Make a zip of ${group.package}`), `the zip of ${group.package} by keyboard`);
            }
            for (const control of ["input sounds", "input by-package", "input find", "button zip"])
                assert.ok(reached.includes(control), `${control} by keyboard: ${reached.join("; ")}`);

            // The zip holds the sounds too, as the console program wrote them.
            const whole = await zipOf(page, "#zip", "#zip-link");
            assert.equal(whole.name, "brovask-music-and-sounds.zip");
            assertZipHolds(whole.entries, got.files);

            assert.deepEqual(await web.axeViolations(page), []);

            // A sound played from the keyboard stops when a new run clears
            // the page, and its player lets it go.
            await page.focus('#downloads li[data-path="Buzz.wav"] a');
            const buzz = await page.$('#downloads li[data-path="Buzz.wav"] audio');
            await buzz.focus();
            await page.keyboard.press("Space");
            await page.waitForFunction((audio) => !audio.paused && audio.currentTime > 0, buzz);
            await web.runPage(page, [example]);
            assert.deepEqual(await buzz.evaluate((audio) => [audio.isConnected, audio.paused, audio.hasAttribute("src")]),
                [false, true, false]);

            // The picture of the page for the README (docs/page.png): the
            // example and a real sound package, with sound effects ticked,
            // one group each.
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

    test("with a folder per package ticked, gives `Brovask -p`'s and `Brovask -s -p`'s files, each under its folder",
        async (t) => {
            // Every kind of package at hand, several of which share an
            // output name (Same.mod, Twice.wav): with a folder per package
            // all are kept, in the list and in the zip.
            const paths = [...web.filesUnder(join(fixtures, "mixed")), ...web.filesUnder(join(fixtures, "sounds")),
                example, ...realPackages(t, realMusic, realSounds, realGames)];
            const { page, errors } = await web.openPage(browser, origin + "/");
            assert.equal(await page.isChecked("input[name=by-package]"), false);
            for (const sounds of [false, true]) {
                const got = await assertPageLikeNative(page, paths, { sounds, byPackage: true });
                assert.ok(got.files.has("Same1/Same.mod") && got.files.has("Same2/Same.mod"));
                if (sounds) assert.ok(got.files.has("Twice1/Twice.wav") && got.files.has("Twice2/Twice.wav"));
                // The nested package is kept in its own folder, and so no
                // later object of its folder replaces it.
                assert.ok(got.files.get("Nest1/Inner.umx").subarray(0, 4).equals(Buffer.from([0xc1, 0x83, 0x2a, 0x9e])));
                const groups = await assertGroups(page, got.report, true, got.files);
                assert.equal(await page.isHidden("#replaced"), true);

                const whole = await zipOf(page, "#zip", "#zip-link");
                assertZipHolds(whole.entries, got.files);
                // A package's zip holds its folder alone.
                const group = groups.find((g) => g.package === (sounds ? "Good.uax" : "Good.umx"));
                const selector = `[data-package="${group.package}"] .package-zip`;
                const one = await zipOf(page, `${selector} button`, `${selector} a`);
                assert.equal(one.name, `${group.package}.zip`);
                assertZipHolds(one.entries, new Map(group.paths.map((path) => [path, got.files.get(path)])));
            }
            assert.deepEqual(errors, []);
            await page.close();
        });

    test("puts a package's groups into folders of its own, shown in its lines, held in its zips, found by the search",
        async (t) => {
            // OutdoorAmbience.uax holds 121 sounds, 73 of them in the group
            // BThunder, 48 of which have the names of the 48 outside it.
            const outdoor = join(realGames2, "ut2004/OutdoorAmbience.uax");
            if (!existsSync(outdoor)) {
                t.skip(`${outdoor} is missing`);
                return;
            }
            const { page, errors } = await web.openPage(browser, origin + "/");
            const got = await assertPageLikeNative(page, [outdoor], { sounds: true, byPackage: true });
            const inGroup = [...got.files.keys()].filter((path) => path.startsWith("OutdoorAmbience/BThunder/"));
            assert.equal(got.files.size, 121);
            assert.equal(inGroup.length, 73);
            for (const path of got.files.keys()) {
                if (!path.startsWith("OutdoorAmbience/BThunder/"))
                    assert.ok(got.files.has(path.replace("/", "/BThunder/")), path);
            }
            await assertGroups(page, got.report, true, got.files);
            // A line shows the path within the package's folder; the link
            // saves the file under its name, and the player is named after
            // the line, so that the two Wolves.wav stay apart.
            const line = (path) => page.$eval(`#downloads li[data-path="${path}"]`, (item) =>
                [item.querySelector("a").textContent, item.querySelector("a").download]);
            assert.deepEqual(await line("OutdoorAmbience/BThunder/Wolves.wav"), ["BThunder/Wolves.wav", "Wolves.wav"]);
            assert.deepEqual(await line("OutdoorAmbience/Wolves.wav"), ["Wolves.wav", "Wolves.wav"]);
            await page.focus('#downloads li[data-path="OutdoorAmbience/BThunder/Wolves.wav"] a');
            assert.equal(await page.getAttribute('#downloads li[data-path="OutdoorAmbience/BThunder/Wolves.wav"] audio',
                "aria-label"), "BThunder/Wolves.wav");

            // Both zips hold the nested folders, every sound byte for byte.
            assertZipHolds((await zipOf(page, "#zip", "#zip-link")).entries, got.files);
            const selector = '[data-package="OutdoorAmbience.uax"] .package-zip';
            const one = await zipOf(page, `${selector} button`, `${selector} a`);
            assert.equal(one.name, "OutdoorAmbience.uax.zip");
            assertZipHolds(one.entries, got.files);

            // The search matches a group's name as it matches a file's.
            const shown = () => page.$$eval("#downloads li:not([hidden])", (list) => list.map((item) => item.dataset.path));
            const cases = [
                ["bthunder", inGroup, "73 of 121 files shown"],
                ["THUNDER/WOLVES", ["OutdoorAmbience/BThunder/Wolves.wav"], "1 of 121 files shown"],
                ["wolves", ["OutdoorAmbience/BThunder/Wolves.wav", "OutdoorAmbience/Wolves.wav"], "2 of 121 files shown"],
                // The package's folder is no part of a line: the package's
                // disclosure names it.
                ["outdoorambience", [], "No file's name or folder holds \u201coutdoorambience\u201d (0 of 121 files shown)"],
            ];
            for (const [text, paths, status] of cases) {
                await page.fill("#find", text);
                assert.deepEqual((await shown()).sort(), [...paths].sort(), text);
                assert.equal(await page.textContent("[role=status]"), status);
            }
            assert.deepEqual(await web.axeViolations(page), []);

            // Flat (-s), 48 sounds replace earlier ones of the same name, and
            // the report ends saying so, as the page's note does.
            const flat = await assertPageLikeNative(page, [outdoor], { sounds: true });
            assert.equal(flat.files.size, 73);
            assert.ok(flat.report.endsWith("\nFiles of this run replaced by later objects of the same name: 48\n"));
            assert.match(await page.textContent("#replaced"), /^48 files were replaced by a later file of the same name; /);
            assert.deepEqual(errors, []);
            await page.close();
        });

    test("gives every sound of the 2002 game's packages byte for byte, flat and with a folder per package", async (t) => {
        const paths = realPackages(t, join(realGames2, "hp2"));
        if (paths.length === 0) return;
        const { page, errors } = await web.openPage(browser, origin + "/");
        for (const byPackage of [false, true]) {
            const got = await assertPageLikeNative(page, paths, { sounds: true, byPackage });
            // 41 sounds; flat, FootSteps.uax's HAR_foot_wood3.wav replaces
            // Ch6WizardCard.uax's.
            assert.equal(got.files.size, byPackage ? 41 : 40);
            assert.doesNotMatch(got.report, /^Unknown /m);
        }
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("gives the third generation's sounds, compressed packages included, a player for every Ogg sound",
        async (t) => {
            const paths = realPackages(t, realUe3);
            if (paths.length === 0) return;
            const { page, errors } = await web.openPage(browser, origin + "/");
            // Unticked, with a folder per package or not, the console
            // program's report: no music in any of them, and no file.
            for (const byPackage of [false, true]) {
                const got = await assertPageLikeNative(page, paths, { byPackage });
                assert.equal(got.files.size, 0);
                assert.equal(got.report.match(/^Not found "Music" object in this file\.$/gm)?.length, paths.length);
            }
            for (const byPackage of [false, true]) {
                const got = await assertPageLikeNative(page, paths, { sounds: true, byPackage });
                // Each of the six packages, the two compressed ones included,
                // gave Ogg sounds: the first of each is kept here.
                const firstOgg = new Map();
                for (const block of got.report.split(/(?=^=+$)/m)) {
                    const file = block.match(/^File: "(.*)", Size/m)?.[1];
                    const ogg = block.match(/^Found "\w+" object: "(.*\.ogg)" .*\n {2}Extract\.\.\.done\.$/m)?.[1];
                    if (file && ogg) firstOgg.set(file, ogg);
                }
                assert.deepEqual([...firstOgg.keys()].sort(), paths.map((path) => basename(path)).sort());
                await assertGroups(page, got.report, byPackage, got.files);
                await assertPlayers(page, got.files, /\.(wav|ogg)$/);
                // The players stand in one column, however long the lines
                // before them (a group's folders and a long name, with -p).
                const lefts = await page.$$eval("#downloads audio", (list) =>
                    list.map((player) => Math.round(player.getBoundingClientRect().left)));
                assert.equal(new Set(lefts).size, 1, `players at ${[...new Set(lefts)]}`);
                // An Ogg of each compressed package and one of a plain
                // package play: the browser reads their lengths.
                if (!byPackage) {
                    const files = ["DM-FirstMap_2_LOC_int.upk", "FemaleVoice1_SouthAfrican_SF.upk", "EngineSounds.upk"];
                    for (const file of files) {
                        const length = await playerDuration(page, firstOgg.get(file));
                        assert.ok(Number.isFinite(length) && length > 0, `${file}: ${firstOgg.get(file)} lasts ${length} s`);
                    }
                }
            }
            assert.deepEqual(await web.axeViolations(page), []);
            assert.deepEqual(errors, []);
            await page.close();
        });

    test("decompresses a compressed package's sound a piece at a time, its module far smaller than the sound",
        async (t) => {
            const big = join(fixtures, "compressed/Big.upk");
            const { page, errors } = await web.openPage(browser, origin + "/");
            const got = await assertPageLikeNative(page, [big], { sounds: true });
            assert.equal(got.files.get("Big.wav").length, 16 * 1024 ** 2 + 44);
            // The module holds a few decompressed blocks and one piece of the
            // output at a time, never the 16 MiB sound or the package it lies
            // in: its memory stays within the bound of small tables.
            const memory = Number(await page.getAttribute("body", "data-memory"));
            t.diagnostic(`peak WebAssembly memory ${memory} bytes`);
            assert.ok(memory <= 8 * 1024 ** 2 + 4 * 65536, `${memory} bytes of memory`);
            await assertPlayers(page, got.files, /\.wav$/);
            // The decompressed output is the page's own copy, not a slice of
            // the package: the package changed on the disk after the run
            // leaves it whole.
            writeFileSync(big, Buffer.alloc(readFileSync(big).length, 0x55));
            assertSameFiles((await web.collect(page)).files, got.files);
            assert.deepEqual(errors, []);
            await page.close();
        });

    test("finds files by name across the groups, from the keyboard, and says how many it shows", async () => {
        const paths = [...web.filesUnder(join(fixtures, "sounds")), example];
        const { page, errors } = await web.openPage(browser, origin + "/");
        const got = await web.runPage(page, paths, { sounds: true, byPackage: true });
        const total = got.files.size;
        const status = () => page.textContent("[role=status]");
        assert.equal(await status(), `${total} files`);
        const shown = async () => {
            const groups = await page.$$eval("#downloads details:not([hidden])", (list) => list.map((details) =>
                [details.dataset.package, details.querySelector("summary").textContent,
                    [...details.querySelectorAll("li:not([hidden])")].map((item) => item.dataset.path)]));
            return groups;
        };
        // Reached by the Tab key from the box before it, and typed into
        // key by key; case does not count.
        await page.focus("#zip");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.id), "find");
        const cases = [
            ["BEEP", [["Good.uax", "Good.uax: 1 of 4 files", ["Good/Beep.wav"]]], `1 of ${total} files shown`],
            ["twice", [["Twice1.uax", "Twice1.uax: 1 file", ["Twice1/Twice.wav"]],
                ["Twice2.uax", "Twice2.uax: 1 file", ["Twice2/Twice.wav"]]], `2 of ${total} files shown`],
            ["zzz", [], `No file's name or folder holds \u201czzz\u201d (0 of ${total} files shown)`],
        ];
        for (const [text, groups, count] of cases) {
            await page.keyboard.press("Control+A");
            await page.keyboard.type(text);
            assert.deepEqual(await shown(), groups, text);
            assert.equal(await status(), count);
            assert.deepEqual(await web.axeViolations(page), [], text);
        }
        // Escape clears the box, and every file is shown again.
        await page.keyboard.press("Escape");
        assert.equal(await page.inputValue("#find"), "");
        assert.equal((await shown()).flatMap(([, , list]) => list).length, total);
        assert.equal(await status(), `${total} files`);
        // A new run starts with the box empty.
        await page.fill("#find", "beep");
        await web.runPage(page, [example]);
        assert.equal(await page.inputValue("#find"), "");
        assert.deepEqual(await shown(), [["DemoTune.umx", "DemoTune.umx: 1 file", ["DemoTune.mod"]]]);
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("offers its report as a named region that the keyboard reaches and scrolls", async () => {
        // In a window narrower than the report's lines, as a whole game's
        // report is wider than most, the report scrolls sideways.
        const { page, errors } = await web.openPage(browser, origin + "/");
        await page.setViewportSize({ width: 480, height: 700 });
        await web.runPage(page, [example]);
        assert.ok(await page.$eval("#report", (element) => element.scrollWidth > element.clientWidth), "the report scrolls");
        assert.deepEqual(await web.axeViolations(page), []);
        // Named for screen readers after its heading.
        assert.equal(await page.getByRole("region", { name: "Report" }).evaluate((element) => element.id), "report");
        // The Tab key comes to it after the last download, and the arrow keys
        // scroll it.
        await page.focus("#downloads li:last-child a");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.id), "report");
        await page.keyboard.press("ArrowRight");
        await page.waitForFunction(() => document.getElementById("report").scrollLeft > 0, null, { timeout: 5000 });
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
        const held = () => page.$$eval("#downloads audio", (list) => list.length);
        assert.ok(await held() < 100, `${await held()} players`);
        assert.equal(await playerDuration(page, "S1199.wav"), 80 / 8000);
        assert.equal(await playerDuration(page, "S0000.wav"), 80 / 8000);
        assert.ok(await held() < 100, `${await held()} players`);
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

    test("refuses output names and package folders that a download could not keep on some system", async () => {
        const hostile = web.filesUnder(join(fixtures, "hostile"));
        const folders = web.filesUnder(join(fixtures, "folders"));
        const { page, errors } = await web.openPage(browser, origin + "/");
        // Output names, in the flat run and inside a folder per package; then
        // the packages' folders themselves (-p), all but "Fine" refused.
        const runs = [
            [hostile, false, ["Plain.mod", "dot..mod", "Console.mod"]],
            [hostile, true, ["Plain/Plain.mod", "Plain/dot..mod", "Plain/Console.mod"]],
            [folders, true, ["Fine/Tune.mod"]],
        ];
        for (const [paths, byPackage, kept] of runs) {
            const got = await web.runPage(page, paths, { byPackage });
            const native = web.runNative(paths, byPackage ? ["-p"] : []);
            // Where the console program on Linux wrote a file of a package
            // whose file the page must refuse, the page says "Error create
            // file." instead; everything else agrees.
            const refused = (block) => !/^File: "(Plain|Fine)\.umx"/m.test(block);
            const expected = native.report.split(/(?=^=+$)/m).map((block) => block.startsWith("=") && refused(block) ?
                block.replace(/  Extract\.\.\.done\.\n/, "  Extract...\nError create file.\n") : block).join("");
            assert.equal(got.report, expected);
            assert.equal(got.report.match(/^Error create file\.$/gm).length, paths.length - 1);
            assertSameFiles(got.files, new Map(kept.map((path) => [path, native.files.get(path)])));
        }
        assert.deepEqual(errors, []);
        await page.close();
    });

    test("never replaces an output that is a package of either signature, in a folder per package or not", async () => {
        // KfNest.uax's object is a package beginning C2 83 2A 9E; KfNest.umx,
        // read after it, has an object of the same name and the same folder.
        const paths = web.filesUnder(join(fixtures, "signatures"));
        const inner = web.runNative([paths[0]]).files.get("KfInner.umx");
        assert.ok(inner.subarray(0, 4).equals(Buffer.from([0xc2, 0x83, 0x2a, 0x9e])));
        const { page, errors } = await web.openPage(browser, origin + "/");
        for (const byPackage of [false, true]) {
            const got = await web.runPage(page, paths, { byPackage });
            const native = web.runNative(paths, byPackage ? ["-p"] : []);
            assert.equal(got.report, native.report);
            assert.match(got.report, /"KfInner\.umx" \(Offset: 0x0024, Size: 50 bytes\)\n  Extract\.\.\.\nError create file\.\n/);
            const path = byPackage ? "KfNest/KfInner.umx" : "KfInner.umx";
            assert.deepEqual([...got.files.keys()], [path]);
            assert.ok(got.files.get(path).equals(inner));
        }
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
        await page.hover("#downloads li a");
        assert.ok(await page.$eval("#downloads li a", (a) => a.href.startsWith("blob:") &&
            fetch(a.href).then((r) => r.arrayBuffer()).then(() => false, () => true)), "a download of a changed package fails");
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

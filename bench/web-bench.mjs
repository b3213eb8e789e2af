// The page's time against the console program's on the same files, in one
// run, rounds alternating: the example package, the real sound packages of
// ../shared/fixtures/real-sounds with sound effects ticked (-s), where that
// folder is, and a folder of packages (the music corpus of bench/run.sh:
// `build/bench/make_corpus music DIR LIST`).
//
//   node bench/web-bench.mjs [corpus folder] [rounds]
//
// Needs what the browser tests need (tools/build-web.sh, build/Brovask).
// The page's run ends when the report is complete and every output has its
// line; it reads no more of an object's data than its first 64 KiB (each
// output is a slice of its package), so the time to make the zip of all
// outputs (until its link is there), which does read them, is given too. The console program writes every
// file into an empty folder (-d).
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import * as web from "../tests/web/browser.mjs";

const corpus = process.argv[2] && resolve(process.argv[2]);
const rounds = Number(process.argv[3] || 5);
const realSounds = join(web.shared, "fixtures/real-sounds");
const sets = [["example", [join(web.root, "examples/DemoTune.umx")], false]];
if (existsSync(realSounds)) sets.push(["real sounds, -s", web.filesUnder(realSounds), true]);
if (corpus) sets.push(["corpus", web.filesUnder(corpus), false]);

const { server, origin } = await web.serveSite();
const browser = await web.launchBrowser();
browser.allow(origin);
const { page } = await web.openPage(browser, origin + "/");

function native(paths, sounds) {
    const sorted = [...paths].sort((a, b) => Buffer.compare(Buffer.from(basename(a)), Buffer.from(basename(b))));
    const out = mkdtempSync(join(tmpdir(), "brovask-bench-"));
    const started = process.hrtime.bigint();
    const result = spawnSync(web.program, [...(sounds ? ["-s"] : []), "-d", out, "--", ...sorted], { stdio: ["ignore", "ignore", "inherit"] });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    rmSync(out, { recursive: true, force: true });
    if (result.status !== 0) throw new Error("the console program failed");
    return ms;
}

async function inPage(paths, zip, sounds) {
    await page.setChecked("input[name=sounds]", sounds);
    await page.evaluate(() => { document.body.dataset.state = "waiting"; });
    const started = Date.now();
    await page.setInputFiles("#pick-files", paths);
    await page.waitForSelector("body[data-state=done]", { state: "attached", timeout: 600000 });
    const ms = Date.now() - started;
    if (!zip) return [ms, 0];
    const zipStart = Date.now();
    await page.click("#zip");
    await page.waitForSelector("#zip-link[href]", { timeout: 600000 });
    const made = Date.now() - zipStart;
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#zip-link")]);
    if (!(await download.path().catch(() => null))) throw new Error(`the zip was not saved: ${await download.failure()}`);
    return [ms, made];
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const [label, paths, sounds] of sets) {
    const times = { page: [], zip: [], native: [] };
    for (let round = 0; round < rounds; ++round) {
        const [ms, zipMs] = await inPage(paths, label === "corpus", sounds);
        times.page.push(ms);
        times.zip.push(zipMs);
        times.native.push(native(paths, sounds));
    }
    console.log(`${label}: ${paths.length} files; medians of ${rounds} rounds: page ${median(times.page)} ms` +
        (label === "corpus" ? `, its zip ${median(times.zip)} ms` : "") +
        `, console program ${median(times.native).toFixed(1)} ms`);
}
await browser.close();
server.close();

// The page with a whole game's sounds: 46 sound packages of 50 sounds each,
// 2,300 in all (`build/bench/make_corpus game DIR`, written into a scratch
// folder here), dropped with "Sound effects too" ticked, the folder per
// package unticked, then ticked. It measures, in headless Chromium:
//
// - the run: from the pick to the run's end on the page (every output has
//   its line, the report is complete);
// - the list: from the moment the worker has sent its last message, the
//   run's end, to the first frame painted after the page has taken it, so
//   that the time the page takes to catch up with the worker's messages is
//   counted too;
// - a keystroke in the search box: from the key going down to the first
//   frame painted after the list is filtered, for each key of typing
//   "door" and taking it back again with Backspace (the first and the last
//   key hide or show most of the list);
// - the page's JavaScript heap and its count of DOM nodes once a run has
//   ended, beside the bytes of the sounds, which the page holds no copy of.
//
//   node bench/web-game-bench.mjs [rounds]
//
// Needs what the browser tests need (tools/build-web.sh, the Linux build
// with its build/bench/make_corpus).
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as web from "../tests/web/browser.mjs";

const rounds = Number(process.argv[2] || 5);
const makeCorpus = join(web.root, "build/bench/make_corpus");
const corpus = mkdtempSync(join(tmpdir(), "brovask-game-"));
if (spawnSync(makeCorpus, ["game", corpus], { stdio: "inherit" }).status !== 0)
    throw new Error(`${makeCorpus} failed`);
const paths = web.filesUnder(corpus).filter((path) => path.endsWith(".uax"));

const { server, origin } = await web.serveSite();
const browser = await web.launchBrowser();
browser.allow(origin);
const { page } = await web.openPage(browser, origin + "/");
const cdp = await page.context().newCDPSession(page);
await cdp.send("Performance.enable");

// The worker's messages carry the time they were sent (on the clock that
// the page and its workers share); the page's messages are read after the
// page's own handler, once it has taken them.
await page.evaluate(() => {
    self.BrovaskWorkerSource = `
        const brovaskStampedPost = self.postMessage.bind(self);
        self.postMessage = (message, transfer) =>
            brovaskStampedPost({ ...message, sentAt: performance.timeOrigin + performance.now() }, transfer);
    ` + self.BrovaskWorkerSource;
    const PageWorker = self.Worker;
    self.Worker = class extends PageWorker {
        constructor(...args) {
            super(...args);
            // Set once the page's handler is in place, which the page does
            // right after making its worker.
            queueMicrotask(() => {
                const pageHandler = this.onmessage;
                this.onmessage = (event) => {
                    pageHandler.call(this, event);
                    if (event.data.type !== "end") return;
                    const sentAt = event.data.sentAt;
                    requestAnimationFrame(() => setTimeout(() => {
                        document.body.dataset.listShownAfter =
                            String(performance.timeOrigin + performance.now() - sentAt);
                    }));
                };
            });
        }
    };
    // A keystroke: from the key going down to the frame after the page's
    // handler of the input has filtered the list.
    const find = document.getElementById("find");
    find.addEventListener("keydown", () => { self.brovaskKeyAt = performance.now(); }, true);
    find.addEventListener("input", () => {
        requestAnimationFrame(() => setTimeout(() => {
            self.brovaskKeyTimes.push(performance.now() - self.brovaskKeyAt);
        }));
    });
});

async function round(byPackage) {
    await page.setChecked("input[name=sounds]", true);
    await page.setChecked("input[name=by-package]", byPackage);
    await page.evaluate(() => {
        document.body.dataset.state = "waiting";
        delete document.body.dataset.listShownAfter;
    });
    const started = Date.now();
    await page.setInputFiles("#pick-files", paths);
    await page.waitForSelector("body[data-state=done]", { state: "attached", timeout: 600000 });
    const run = Date.now() - started;
    await page.waitForSelector("body[data-list-shown-after]", { state: "attached" });
    const list = Number(await page.getAttribute("body", "data-list-shown-after"));
    const files = await page.$$eval("#downloads li", (items) => items.length);
    if (files !== 2300) throw new Error(`${files} files listed, not 2,300`);

    await page.focus("#find");
    await page.evaluate(() => { self.brovaskKeyTimes = []; });
    const keys = [..."door", "Backspace", "Backspace", "Backspace", "Backspace"];
    for (const [index, key] of keys.entries()) {
        await page.keyboard.press(key);
        await page.waitForFunction((count) => self.brovaskKeyTimes.length === count, index + 1);
    }
    const keyTimes = await page.evaluate(() => self.brovaskKeyTimes);
    const { metrics } = await cdp.send("Performance.getMetrics");
    const metric = (name) => metrics.find((m) => m.name === name).value;
    return { run, list, keyTimes, heap: metric("JSHeapUsedSize"), nodes: metric("Nodes") };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const byPackage of [false, true]) {
    const results = [];
    for (let i = 0; i < rounds; ++i) results.push(await round(byPackage));
    const keys = results.flatMap((r) => r.keyTimes);
    console.log(`2,300 sounds in 46 packages, -s${byPackage ? " -p" : ""}; medians of ${rounds} rounds: ` +
        `run ${median(results.map((r) => r.run))} ms, list on screen ${median(results.map((r) => r.list)).toFixed(0)} ms ` +
        `after the run's end; a keystroke in the search box ${median(keys).toFixed(1)} ms ` +
        `(slowest of ${keys.length}: ${Math.max(...keys).toFixed(1)} ms); ` +
        `JavaScript heap ${(median(results.map((r) => r.heap)) / 2 ** 20).toFixed(1)} MiB, ` +
        `${median(results.map((r) => r.nodes))} DOM nodes`);
}
await browser.close();
server.close();
rmSync(corpus, { recursive: true, force: true });

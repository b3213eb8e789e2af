// What the page's browser tests (and bench/web-bench.mjs) share: the site
// served on 127.0.0.1, the system's Chromium driven by playwright-core with
// every request to another host refused and recorded, a run of the page on
// given files, and a run of the console program on the same files; and
// axe-core, the accessibility engine, run on the page under test.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const site = resolve(process.env.BROVASK_WEB_SITE || join(root, "build-web/site"));
export const program = resolve(process.env.BROVASK_PROGRAM || join(root, "build/Brovask"));
export const fixtureWriter = resolve(
    process.env.BROVASK_WEB_FIXTURES || join(root, "build/tests/web_fixtures"));
// The real packages beside the project (another place in BROVASK_SHARED).
export const shared = resolve(process.env.BROVASK_SHARED || join(root, "../shared"));
export const ansi = new TextDecoder("windows-1252");

const types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript",
    ".css": "text/css",
    ".txt": "text/plain",
};

// A static server of the site, as `python3 -m http.server` would be.
export async function serveSite() {
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
        const file = join(site, path === "/" ? "index.html" : path);
        if (!file.startsWith(site + "/")) {
            response.writeHead(403).end();
            return;
        }
        try {
            const body = readFileSync(file);
            response.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
            response.end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Chromium as this machine runs it (as root, no sandbox), asking no host of
// its own accord, in a fresh profile.
export async function launchBrowser() {
    const profile = mkdtempSync(join(tmpdir(), "brovask-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.BROVASK_CHROMIUM || "/usr/bin/chromium",
        headless: true,
        acceptDownloads: true,
        viewport: { width: 1000, height: 900 },
        args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--allow-file-access-from-files"],
    });
    // Every request the page or its worker makes; those to anything but the
    // page's own origin (or a blob: or data: URL of its own) are refused.
    const requests = [];
    const foreign = [];
    let allowed = [];
    const isOwn = (url) => url.startsWith("blob:") || url.startsWith("data:") ||
        allowed.some((origin) => url.startsWith(origin + "/"));
    context.on("request", (request) => {
        requests.push(request.url());
        if (!isOwn(request.url())) foreign.push(request.url());
    });
    await context.route("**/*", (route) => {
        if (isOwn(route.request().url())) route.continue();
        else route.abort();
    });
    return {
        context,
        requests,
        foreign,
        allow(origin) {
            allowed.push(origin);
        },
        async close() {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

export async function openPage(browser, url) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(url);
    return { page, errors };
}

// Gives `paths` to the page through one of its inputs, or drops them onto
// it (input "drop"), with the boxes for sound effects and for a folder per
// package as `sounds` and `byPackage` say, and waits for the run to end.
// Returns the report as shown and the downloads by path.
export async function runPage(page, paths,
    { input = "#pick-files", sounds = false, byPackage = false, timeout = 120000 } = {}) {
    await page.setChecked("input[name=sounds]", sounds);
    await page.setChecked("input[name=by-package]", byPackage);
    await page.evaluate(() => { document.body.dataset.state = "waiting"; });
    if (input === "drop") {
        const files = paths.map((path) => [basename(path), readFileSync(path).toString("base64")]);
        await page.evaluate((list) => {
            const transfer = new DataTransfer();
            for (const [name, base64] of list)
                transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
            document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
        }, files);
    } else {
        await page.setInputFiles(input, paths);
    }
    await page.waitForSelector("body[data-state=done]", { state: "attached", timeout });
    return collect(page);
}

export async function collect(page) {
    const report = await page.textContent("#report");
    // The bytes behind each file's link once pointed at, read in the page
    // (a blob: URL of its own), by the file's path: its package's folder, a
    // slash and the name with a folder per package, the name alone without.
    // The link gives the browser that name to save it under.
    const links = await page.$$eval("#downloads li", (items) => Promise.all(items.map(async (item) => {
        const a = item.querySelector("a");
        a.dispatchEvent(new PointerEvent("pointerover", { bubbles: true }));
        if (a.download !== item.dataset.path.slice(item.dataset.path.lastIndexOf("/") + 1))
            throw new Error(`${item.dataset.path} is saved as ${a.download}`);
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000)
            text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return [item.dataset.path, btoa(text)];
    })));
    const files = new Map();
    for (const [name, base64] of links) files.set(name, Buffer.from(base64, "base64"));
    return { report, files };
}

// The console program on the same files, in byte order of their bare names,
// each given by its path, writing into an empty folder (-d): its report
// (line ends as the page shows them) and the files it wrote, by name as
// windows-1252 shows them.
// A file name as the page hands it to the tool, and as the Windows program's
// search gives it: in windows-1252, a character outside it as "?".
const ansiByte = new Map();
for (let byte = 0x80; byte < 0x100; byte++) ansiByte.set(ansi.decode(Uint8Array.of(byte)), byte);
export function ansiName(name) {
    return Buffer.from([...name].map((c) => (c.codePointAt(0) < 0x80 ? c.codePointAt(0) : ansiByte.get(c) ?? 0x3f)));
}

// The console program's run on the same files, in the page's order. The Linux
// program prints a file's name as the bytes of its UTF-8 spelling, where the
// page shows it as the Windows program does: its File lines are spelled the
// page's way before the reports are compared, and so are its packages'
// folders (-p), named after the files.
// `options` go before the rest, as ["-s"] does for sound effects. The files
// come by path, as the page gives them: "folder/name" with -p.
export function runNative(paths, options = []) {
    const sorted = paths.map((path) => resolve(path)).sort((a, b) => Buffer.compare(ansiName(basename(a)), ansiName(basename(b))));
    const out = mkdtempSync(join(tmpdir(), "brovask-native-"));
    try {
        const result = spawnSync(program, [...options, "-d", out, "--", ...sorted], { cwd: out, maxBuffer: 1 << 30 });
        if (result.status !== 0) throw new Error(`${program} ended with ${result.status}`);
        const files = new Map();
        const at = (names) => Buffer.concat([Buffer.from(out), ...names.flatMap((name) => [Buffer.from("/"), name])]);
        // A package's folder is named after its file (UTF-8 on Linux); the
        // folders of its groups and the files in them, after the package's
        // own names, as its bytes stand.
        const walk = (names, shown) => {
            for (const name of readdirSync(at(names), { encoding: "buffer" })) {
                const path = [...names, name];
                const spelled = names.length === 0 && statSync(at(path)).isDirectory() ?
                    ansi.decode(ansiName(name.toString("utf8"))) : ansi.decode(name);
                const where = shown ? `${shown}/${spelled}` : spelled;
                if (statSync(at(path)).isDirectory()) walk(path, where);
                else files.set(where, readFileSync(at(path)));
            }
        };
        walk([], "");
        let report = ansi.decode(result.stdout).replace(/\r\n/g, "\n");
        for (const path of sorted) {
            const name = basename(path);
            report = report.split(`File: "${ansi.decode(Buffer.from(name))}"`).join(`File: "${ansi.decode(ansiName(name))}"`);
        }
        return { report, files };
    } finally {
        rmSync(out, { recursive: true, force: true });
    }
}

// Every regular file under `dir`, however deep.
export function filesUnder(dir) {
    const found = [];
    for (const name of readdirSync(dir).sort()) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) found.push(...filesUnder(path));
        else found.push(path);
    }
    return found;
}

// Writes the fixture packages (tests/web_fixtures.cpp) into a scratch folder.
export function writeFixtures() {
    const dir = mkdtempSync(join(tmpdir(), "brovask-web-fixtures-"));
    const result = spawnSync(fixtureWriter, [dir], { stdio: "inherit" });
    if (result.status !== 0) throw new Error(`${fixtureWriter} failed`);
    return dir;
}

// axe-core's findings on the page as it stands, one line each (rule, what
// it says, where). The engine is handed to the page under test by the
// browser driver, which the page's content security policy does not
// govern: the site itself never holds it.
export const axeScript = join(root, "node_modules/axe-core/axe.min.js");
let axeSource = null;
export async function axeViolations(page) {
    axeSource ??= readFileSync(axeScript, "utf8");
    if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
    return page.evaluate(async () => {
        const result = await window.axe.run(document);
        return result.violations.map((violation) => `${violation.id}: ${violation.help} (` +
            violation.nodes.map((node) => node.target.join(" ")).join(", ") + ")");
    });
}

// What the Tab key reaches, from where the focus is once round the page:
// each element as its tag and its name (a link's download name, a player's
// accessible name, a group's package, a control's id or else its text),
// once.
export async function tabOrder(page, limit = 500) {
    const reached = [];
    let wrapped = false;
    for (let i = 0; i < limit; i++) {
        await page.keyboard.press("Tab");
        const what = await page.evaluate(() => {
            const element = document.activeElement;
            if (!element || element === document.body) return null;
            const group = element.tagName === "SUMMARY" ? element.parentElement.dataset.package : null;
            const name = element.getAttribute("download") ?? element.getAttribute("aria-label") ?? group ??
                (element.id || element.textContent);
            return `${element.tagName.toLowerCase()} ${name}`;
        });
        // Past the last element the focus leaves the page, then comes back
        // to its first.
        if (what === null) {
            if (wrapped) break;
            wrapped = true;
        } else if (!reached.includes(what)) {
            reached.push(what);
        } else if (wrapped && what !== reached.at(-1)) {
            break;
        }
    }
    return reached;
}

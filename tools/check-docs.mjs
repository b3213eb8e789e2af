// Checks that every local link of the README and of the pages in docs/
// resolves: a relative path names a file or folder of the checkout, and an
// anchor (#section) names a heading of the page it points to, under
// GitHub's rules for heading anchors. Links to other sites are not
// followed. Prints each broken link and exits 1 when there is one.
//
//   node tools/check-docs.mjs [file.md ...]   (default: README.md docs/*.md)
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// The page's text with fenced code blocks and inline code taken out, so
// that a link or a heading shown as code is none.
function withoutCode(text) {
    return text.replace(/^ *(```|~~~)[^\n]*\n[\s\S]*?^ *\1[^\n]*$/gm, "").replace(/`[^`\n]*`/g, "x");
}

// GitHub's anchor for a heading: the rendered text in lower case, every
// character but letters, digits, "_", "-" and blanks dropped, blanks made
// "-"; a repeated anchor gets "-1", "-2" ... in turn.
function anchorsOf(text) {
    const anchors = new Set();
    const counts = new Map();
    const plain = text.replace(/^ *(```|~~~)[^\n]*\n[\s\S]*?^ *\1[^\n]*$/gm, "");
    for (const match of plain.matchAll(/^#{1,6}[ \t]+(.*?)[ \t#]*$/gm)) {
        const rendered = match[1]
            .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
            .replace(/<[^>]+>/g, "")
            .replace(/[`*]/g, "");
        const base = rendered
            .toLowerCase()
            .replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, "")
            .replace(/ /g, "-");
        const seen = counts.get(base) ?? 0;
        anchors.add(seen === 0 ? base : `${base}-${seen}`);
        counts.set(base, seen + 1);
    }
    return anchors;
}

const pages =
    process.argv.length > 2
        ? process.argv.slice(2).map((path) => resolve(path))
        : [
              join(root, "README.md"),
              ...readdirSync(join(root, "docs"))
                  .filter((name) => name.endsWith(".md"))
                  .sort()
                  .map((name) => join(root, "docs", name)),
          ];

const anchorCache = new Map();
function anchorsOfFile(path) {
    if (!anchorCache.has(path)) anchorCache.set(path, anchorsOf(readFileSync(path, "utf8")));
    return anchorCache.get(path);
}

let broken = 0;
let checked = 0;
for (const page of pages) {
    const text = withoutCode(readFileSync(page, "utf8"));
    // Inline links and images: [text](target) or [text](target "title").
    for (const match of text.matchAll(/!?\[[^\]]*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)/g)) {
        const target = match[1];
        if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue; // https:, mailto: ...
        checked++;
        const hash = target.indexOf("#");
        const pathPart = decodeURI(hash < 0 ? target : target.slice(0, hash));
        const anchor = hash < 0 ? "" : decodeURIComponent(target.slice(hash + 1));
        const file = pathPart === "" ? page : resolve(dirname(page), pathPart);
        const where = `${relative(root, page)}: ${target}`;
        if (!existsSync(file)) {
            console.error(`check-docs: ${where}: no such file`);
            broken++;
            continue;
        }
        if (anchor === "") continue;
        if (!statSync(file).isFile() || !file.endsWith(".md")) {
            console.error(`check-docs: ${where}: an anchor into a file that is not a page`);
            broken++;
        } else if (!anchorsOfFile(file).has(anchor)) {
            console.error(`check-docs: ${where}: no heading with that anchor`);
            broken++;
        }
    }
}
if (broken > 0) {
    console.error(`check-docs: ${broken} broken of ${checked} local links`);
    process.exit(1);
}
console.log(`check-docs: all ${checked} local links of ${pages.length} pages resolve`);

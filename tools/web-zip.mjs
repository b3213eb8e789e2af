// Packs the site into the release zip: the files in byte order of their
// paths, under the folder brovask-1.0-web/, every one dated by the last
// commit (or SOURCE_DATE_EPOCH), so that two builds of one commit give the
// same bytes.
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { zipSync } from "fflate";

const [siteDir, zipPath] = process.argv.slice(2);

function commitTime() {
    if (process.env.SOURCE_DATE_EPOCH) return Number(process.env.SOURCE_DATE_EPOCH);
    try {
        return Number(execFileSync("git", ["log", "-1", "--format=%ct"], { encoding: "utf8" }).trim());
    } catch {
        return statSync(siteDir).mtimeMs / 1000;
    }
}

function list(dir, prefix) {
    const paths = [];
    for (const name of readdirSync(dir).sort()) {
        const full = join(dir, name);
        if (statSync(full).isDirectory()) paths.push(...list(full, prefix + name + "/"));
        else paths.push(prefix + name);
    }
    return paths;
}

// Zip times are local times without a zone: the date goes in as UTC, so
// that the machine's zone does not change the bytes.
const when = new Date(commitTime() * 1000);
const mtime = new Date(when.getTime() + when.getTimezoneOffset() * 60000);
const files = {};
for (const path of list(siteDir, "").sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))))
    files["brovask-1.0-web/" + path] = [readFileSync(join(siteDir, path)), { mtime, level: 9 }];
writeFileSync(zipPath, zipSync(files));

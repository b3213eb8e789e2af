// The page's worker: runs the tool, compiled to WebAssembly, over the files
// of one run, with -s when the page asks for sound effects too and -p when
// it asks for a folder per package. The module that follows this code in
// the worker's source calls BrovaskHost for every file, output and report
// service it needs (src/platform_web.cpp). The page makes a new worker for
// every run.
//
// The message that starts it: {type: "run", files, sounds, byPackage}.
// Messages to the page: {type: "report", bytes} (the report's bytes, as
// the console program writes them), {type: "open", index} and
// {type: "closed", index} (a package begins and ends), {type: "file",
// folder, name, blob} (an output, complete, of the package last begun;
// `folder` is its folder with -p, "" without: the package's folder, and the
// folders of the object's groups inside it, joined by "/", as
// "OutdoorAmbience/BThunder"; a later one of the same folder and name
// replaces it),
// {type: "end", memory} and {type: "aborted", message, memory}. Its own
// globals carry the prefix brovask, apart from the module's (run, Module ...).
"use strict";

const BrovaskHost = (() => {
    let files = [];
    const names = [];
    const reader = new FileReaderSync();
    // windows-1252, as the Windows program shows the names.
    const ansi = new TextDecoder("windows-1252");
    // The browser gives file names in Unicode. They go to the tool as the
    // Windows program's search gives them, in windows-1252, so that the
    // report shows "Café.umx" as its users saw it; a character outside that
    // code page becomes "?", as it does there.
    const ansiByte = new Map();
    for (let byte = 0x80; byte < 0x100; byte++) ansiByte.set(ansi.decode(Uint8Array.of(byte)), byte);
    function toAnsi(text) {
        const bytes = [];
        for (const character of text) {
            const code = character.codePointAt(0);
            bytes.push(code < 0x80 ? code : ansiByte.get(character) ?? 0x3f);
        }
        return Uint8Array.from(bytes);
    }
    // Open packages and outputs being written, by the handle the module holds.
    const handles = new Map();
    let nextHandle = 0;
    // The outputs of this run by their path (the folder, a slash and the
    // name; the name alone outside a package's folder), for the check that
    // never replaces a package. A folder's names are joined by slashes; no
    // name holds one, so a path names one output.
    const outputs = new Map();
    let folder = "";
    const pathOf = (nameBytes) => (folder ? folder + "/" : "") + ansi.decode(nameBytes);

    // Every read of a dropped file costs about the same, a millisecond or
    // two, whatever its size, and a package's reads come in runs of small
    // ones close together (one sound's leading bytes, then the next
    // sound's): so a read takes at least this many bytes, and the reads that
    // fall within the last one of a package are served from it. Only the
    // bytes asked for enter the module's memory.
    const readAhead = 64 * 1024;

    function read(blob) {
        try {
            return new Uint8Array(reader.readAsArrayBuffer(blob));
        } catch {
            // A file that can no longer be read (removed or changed on disk
            // since it was dropped) reads as ended.
            return new Uint8Array(0);
        }
    }

    return {
        setFiles(list) {
            files = list;
            names.length = 0;
            for (const file of files) names.push(toAnsi(file.name));
        },
        fileCount: () => files.length,
        fileName: (index) => names[index],
        fileSize: (index) => files[index].size,
        open(index) {
            const handle = nextHandle++;
            handles.set(handle, { file: files[index], index });
            postMessage({ type: "open", index });
            return handle;
        },
        readAt(handle, offset, count) {
            const open = handles.get(handle);
            if (!open || !open.file) return new Uint8Array(0);
            const last = open.last;
            if (last && offset >= last.start && offset + count <= last.start + last.bytes.length)
                return last.bytes.subarray(offset - last.start, offset - last.start + count);
            const bytes = read(open.file.slice(offset, offset + Math.max(count, readAhead)));
            open.last = { start: offset, bytes };
            return bytes.subarray(0, count);
        },
        close(handle) {
            const open = handles.get(handle);
            handles.delete(handle);
            if (open && open.file) postMessage({ type: "closed", index: open.index });
        },
        createOutput() {
            const handle = nextHandle++;
            handles.set(handle, { parts: [] });
            return handle;
        },
        write(handle, bytes) {
            const out = handles.get(handle);
            if (!out || !out.parts) return 0;
            out.parts.push(bytes);
            return bytes.length;
        },
        // The output's content is the slice of the package that holds the
        // object's data: nothing is read or copied now.
        copy(source, offset, count, target) {
            const open = handles.get(source);
            const out = handles.get(target);
            if (!open || !open.file || !out || !out.parts) return 0;
            out.parts.push(open.file.slice(offset, offset + count));
            return 1;
        },
        commit(handle, nameBytes) {
            const out = handles.get(handle);
            handles.delete(handle);
            if (!out || !out.parts) return 0;
            // An output that is one slice of its package is that slice.
            const blob = out.parts.length === 1 && out.parts[0] instanceof Blob ? out.parts[0] : new Blob(out.parts);
            const path = pathOf(nameBytes);
            // 2 tells the module that an output of this run had the path.
            const replaced = outputs.has(path);
            outputs.set(path, blob);
            postMessage({ type: "file", folder, name: ansi.decode(nameBytes), blob });
            return replaced ? 2 : 1;
        },
        discard(handle) {
            handles.delete(handle);
        },
        // The folder of the next outputs, whole: the package's and its
        // groups' names joined by "/".
        enterFolder(pathBytes) {
            folder = ansi.decode(pathBytes);
        },
        leaveFolder() {
            folder = "";
        },
        // Whether an earlier output of this path begins with a package's
        // signature: C1 83 2A 9E, or C2 83 2A 9E as some games' packages
        // begin.
        outputIsPackage(nameBytes) {
            const blob = outputs.get(pathOf(nameBytes));
            if (!blob) return 0;
            const head = read(blob.slice(0, 4));
            return head.length === 4 && (head[0] === 0xc1 || head[0] === 0xc2) && head[1] === 0x83 &&
                head[2] === 0x2a && head[3] === 0x9e ? 1 : 0;
        },
        standardOutput(bytes) {
            postMessage({ type: "report", bytes }, [bytes.buffer]);
        },
    };
})();

function brovaskMemory() {
    return typeof wasmMemory !== "undefined" ? wasmMemory.buffer.byteLength : 0;
}

let brovaskFiles = null;
let brovaskSounds = false;
let brovaskByPackage = false;
let brovaskReady = false;

function brovaskRun() {
    BrovaskHost.setFiles(brovaskFiles);
    try {
        // The same entry as the console program's: the options, then one
        // mask that matches every file of the run.
        Module.callMain([...(brovaskSounds ? ["-s"] : []), ...(brovaskByPackage ? ["-p"] : []), "*"]);
    } catch (error) {
        postMessage({ type: "aborted", message: String(error), memory: brovaskMemory() });
        return;
    }
    postMessage({ type: "end", memory: brovaskMemory() });
}

var Module = {
    noInitialRun: true,
    print: () => {},
    printErr: () => {},
    onRuntimeInitialized() {
        brovaskReady = true;
        if (brovaskFiles) brovaskRun();
    },
    onAbort(what) {
        postMessage({ type: "aborted", message: String(what), memory: brovaskMemory() });
    },
};

onmessage = (event) => {
    if (event.data.type !== "run" || brovaskFiles) return;
    brovaskFiles = event.data.files;
    brovaskSounds = event.data.sounds === true;
    brovaskByPackage = event.data.byPackage === true;
    if (brovaskReady) brovaskRun();
};

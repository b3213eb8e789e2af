#!/usr/bin/env bash
# Builds the page: the tool compiled to WebAssembly with Emscripten, and the
# page's own files around it. Leaves the site in build-web/site/ (index.html
# at its root) and the release zip of it in build-web/brovask-1.0-web.zip.
# Needs emscripten, node and the JavaScript dependencies (`npm ci`, run here
# when node_modules/ is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
out=build-web

# Debian's emcc finds its JavaScript modules (acorn) only there. Its
# libraries are built into a cache inside the build folder (kept from one
# build to the next; the first build takes a few minutes), so that the build
# never depends on, or writes to, a system folder: Debian's configuration
# freezes the cache, ours is the same but for that. EM_CACHE from the caller
# names another cache, for builds that share one.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
export EM_CACHE=${EM_CACHE:-$PWD/$out/em-cache}
mkdir -p "$out"
emroot=$(dirname "$(readlink -f "$(command -v emcc)")")
sed 's/^FROZEN_CACHE = .*/FROZEN_CACHE = False/' "$emroot/.emscripten" >"$out/emscripten.config"
export EM_CONFIG=$PWD/$out/emscripten.config

if [ ! -d node_modules/fflate ]; then
    npm ci --no-audit --no-fund
fi

rm -rf "$out/wasm"
emcmake cmake -S . -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release -DBROVASK_WERROR=ON \
    -DBROVASK_TESTS=OFF >/dev/null
cmake --build "$out/wasm" -j"$jobs"

rm -rf "$out/site"
mkdir -p "$out/site"
cp web/index.html web/page.css web/page.js "$out/site/"
cp node_modules/fflate/umd/index.js "$out/site/fflate.js"
cp node_modules/fflate/LICENSE "$out/site/fflate-LICENSE.txt"
cp LICENSE "$out/site/LICENSE.txt"
# The worker: its own code and the module, as one text the page makes a
# worker of (a Blob), so that it starts from file:// as from a server.
node tools/web-worker-source.mjs web/worker.js "$out/wasm/Brovask.js" "$out/site/worker-source.js"

# The release zip, the same bytes from every build of one commit.
node tools/web-zip.mjs "$out/site" "$out/brovask-1.0-web.zip"
echo "build-web: the site is in $out/site/ ($(du -sb "$out/site" | cut -f1) bytes)," \
    "its zip $out/brovask-1.0-web.zip"

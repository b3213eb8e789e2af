#!/usr/bin/env bash
# Builds the tool from scratch and runs the whole test suite; runs
# clang-tidy over src/; checks the documents' links and the manual page;
# builds the Debian package, lists it, checks it with
# lintian and runs the Brovask it holds on the example package; then, when
# the mingw-w64 cross compiler and Wine are installed, builds the Windows
# program Brovask.exe into build-win32/, runs the end-to-end suites on it
# under Wine and builds its zip (BROVASK_SKIP_WIN32=1 leaves that out);
# builds the page (tools/build-web.sh) and runs its tests in headless
# Chromium against the Linux program;
# builds the programs and packages twice more, in two folders under
# build-repro/, and checks that they come out byte for byte the same; then
# runs the suite again in a clang build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzzes the per-file sequence for a bounded
# time. Any failure, finding, sanitizer report or difference fails the
# script.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

win32=0
if [ "${BROVASK_SKIP_WIN32:-0}" != 1 ] && command -v i686-w64-mingw32-g++ >/dev/null &&
    command -v wine >/dev/null && command -v wineboot >/dev/null; then
    win32=1
fi
win32_exe="$PWD/build-win32/Brovask.exe"

# The README's package line is the one CI runs.
if [ "$(grep -x 'dpkg --add-architecture .*' README.md)" != \
    "$(grep -x 'dpkg --add-architecture .*' .ci/run)" ]; then
    echo "test-all: the package lines of README.md and .ci/run differ" >&2
    exit 1
fi

need() {
    if ! command -v "$1" >/dev/null; then
        echo "test-all: $1 is needed (apt-get install $2)" >&2
        exit 1
    fi
}
clang=${BROVASK_CLANG:-clang++-14}
tidy=${BROVASK_CLANG_TIDY:-clang-tidy-14}
need "$clang" "clang-14 libclang-rt-14-dev llvm-14"
need "$tidy" clang-tidy-14
need lintian lintian
need dpkg-shlibdeps dpkg-dev
need file file
need emcc emscripten
need node "nodejs npm"
need npm npm
chromium=${BROVASK_CHROMIUM:-/usr/bin/chromium}
need "$chromium" chromium
need groff groff-base
# liblzo2 is a library, not a command: without it the LZO1X decoder's test
# would be left out of the build.
if ! printf '#include <lzo/lzo1x.h>\n' | g++ -E -x c++ - >/dev/null 2>&1; then
    echo "test-all: liblzo2 is needed (apt-get install liblzo2-dev)" >&2
    exit 1
fi

# The documents: every local link and anchor of the README and docs/
# resolves, and the manual page renders without a single warning.
node tools/check-docs.mjs
if [ -n "$(groff -man -ww -Tutf8 Brovask.1 2>&1 >/dev/null)" ]; then
    groff -man -ww -Tutf8 Brovask.1 >/dev/null
    echo "test-all: the manual page Brovask.1 renders with warnings" >&2
    exit 1
fi
echo "test-all: the manual page renders without a warning"

# What the program $1 (run by $2, if given, such as wine) does with the
# example package in a scratch folder: the names of the files there after
# the run, and a checksum of its output and of the module it wrote.
example_run() {
    local dir
    dir=$(mktemp -d "$PWD/build/example-run.XXXXXX")
    (cd "$dir" && ${2:+"$2"} "$1" ../../examples/DemoTune.umx >stdout && ls &&
        if [ -s DemoTune.mod ]; then cat stdout DemoTune.mod | sha256sum; else echo "$1: no module"; fi)
    rm -rf "$dir"
}

rm -rf build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBROVASK_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DBROVASK_WIN32_EXE="$([ $win32 = 1 ] && echo "$win32_exe")"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" -LE win32

# clang-tidy over the sources the Linux build compiles (.clang-tidy says
# which checks); any finding fails.
grep -o '"file": "[^"]*/src/[^"]*"' build/compile_commands.json | sed 's/^"file": "//; s/"$//' |
    sort -u >build/tidy-files
if ! xargs -d '\n' -P"$jobs" -n1 "$tidy" -p build --quiet <build/tidy-files >build/tidy.log 2>&1; then
    grep -v 'warnings generated\.$' build/tidy.log >&2
    echo "test-all: clang-tidy has findings in src/" >&2
    exit 1
fi
echo "test-all: clang-tidy found nothing in $(wc -l <build/tidy-files) files of src/"

# The Debian package: its contents, lintian (no error or warning), and the
# Brovask it holds, unpacked, on the example package.
(cd build && cpack -G DEB)
deb=$(ls build/brovask_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
lintian --fail-on error,warning --info "$deb"
rm -rf build/deb-root
dpkg-deb -x "$deb" build/deb-root
if [ "$(example_run "$PWD/build/deb-root/usr/bin/Brovask")" != "$(example_run "$PWD/build/Brovask")" ]; then
    echo "test-all: the packaged Brovask does not extract the example as build/Brovask does" >&2
    exit 1
fi
echo "test-all: the packaged Brovask extracts the example package"

# The page: built with Emscripten, then driven in headless Chromium by the
# browser tests, which compare every run with build/Brovask on the same
# files. The JavaScript dependencies come from package-lock.json.
start=$SECONDS
npm ci --no-audit --no-fund
bash tools/build-web.sh
BROVASK_PROGRAM=$PWD/build/Brovask BROVASK_WEB_FIXTURES=$PWD/build/tests/web_fixtures \
    BROVASK_CHROMIUM=$chromium node --test tests/web/page.test.mjs
echo "test-all: the page's part took $((SECONDS - start)) s"

# The Windows program, cross-built, and the end-to-end suites on it under Wine.
if [ $win32 = 1 ]; then
    start=$SECONDS
    rm -rf build-win32
    cmake -S . -B build-win32 -DCMAKE_BUILD_TYPE=Release -DBROVASK_WERROR=ON -DBROVASK_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
    cmake --build build-win32 -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs" -L win32
    # The zip: its contents, and the Brovask.exe it holds on the example
    # package, in the Wine prefix the suites have set up.
    (cd build-win32 && cpack)
    zip=$(cd build-win32 && ls brovask-*-win32.zip)
    cmake -E tar tvf "build-win32/$zip"
    rm -rf build-win32/zip-root && mkdir build-win32/zip-root
    (cd build-win32/zip-root && cmake -E tar xf "../$zip")
    export WINEPREFIX=$PWD/build/tests/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    if [ "$(example_run "$PWD/build-win32/zip-root/${zip%.zip}/Brovask.exe" wine)" != \
        "$(example_run "$PWD/build/Brovask")" ]; then
        echo "test-all: the Brovask.exe in the zip does not extract the example as build/Brovask does" >&2
        exit 1
    fi
    unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    echo "test-all: the Windows part took $((SECONDS - start)) s"
else
    echo "test-all: i686-w64-mingw32-g++ or wine not found (or BROVASK_SKIP_WIN32=1):" \
        "the Windows suite did not run"
fi

# Two more builds of the same sources, in two folders of different names,
# must give the same programs and packages byte for byte. The folders sit
# inside the checkout, so that the build finds the date of the last commit.
start=$SECONDS
# Where git cannot tell the date of the last commit (no checkout, or one
# that git refuses to read), the builds would take the files' own times;
# both then get one date instead.
repro_epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$repro_epoch" ] && ! git log -1 --format=%ct >/dev/null 2>&1; then
    repro_epoch=$(stat -c %Y CMakeLists.txt)
fi
rm -rf build-repro
mkdir -p build-repro/one
tar -cf - --exclude=./.git --exclude='./build*' --exclude=./out --exclude=./bench/corpus . |
    tar -xf - -C build-repro/one
cp -a build-repro/one build-repro/second-tree
em_cache=$PWD/build-web/em-cache
for tree in one second-tree; do
    (
        cd build-repro/$tree
        if [ -n "$repro_epoch" ]; then
            export SOURCE_DATE_EPOCH=$repro_epoch
        fi
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBROVASK_TESTS=OFF >/dev/null
        cmake --build build -j"$jobs" >/dev/null
        (cd build && cpack -G DEB >/dev/null)
        # The page, with the Emscripten libraries built above.
        EM_CACHE=$em_cache bash tools/build-web.sh >/dev/null
        if [ $win32 = 1 ]; then
            cmake -S . -B build-win32 -DCMAKE_BUILD_TYPE=Release -DBROVASK_TESTS=OFF \
                -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake >/dev/null
            cmake --build build-win32 -j"$jobs" >/dev/null
            (cd build-win32 && cpack >/dev/null)
        fi
    )
done
products="build/Brovask $(cd build-repro/one && ls build/brovask_*.deb) build-web/brovask-1.0-web.zip"
if [ $win32 = 1 ]; then
    products="$products build-win32/Brovask.exe build-win32/brovask-1.0-win32.zip"
fi
for product in $products; do
    if ! cmp "build-repro/one/$product" "build-repro/second-tree/$product"; then
        echo "test-all: two builds differ in $product; see build-repro/" >&2
        exit 1
    fi
    echo "test-all: reproducible: $product ($(sha256sum <"build-repro/one/$product" | cut -c1-16))"
done
rm -rf build-repro
echo "test-all: the reproducibility check took $((SECONDS - start)) s"

if command -v llvm-symbolizer-14 >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-14)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The whole suite under the sanitizers; the end-to-end tests then run the
# sanitized program.
rm -rf build-asan
CXX=$clang cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROVASK_WERROR=ON \
    -DBROVASK_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# A bounded fuzz run from the generated seeds. Fixed seed, fixed time; the
# statistics lines go to the log so that coverage can be followed.
rm -rf build-fuzz
CXX=$clang cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROVASK_WERROR=ON \
    -DBROVASK_FUZZ=ON -DBROVASK_TESTS=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_package make_seeds
mkdir -p build-fuzz/seeds build-fuzz/corpus build-fuzz/findings build-fuzz/tmp
build-fuzz/make_seeds build-fuzz/seeds
status=0
TMPDIR=$PWD/build-fuzz/tmp build-fuzz/fuzz_package -seed=1 -max_total_time="${BROVASK_FUZZ_TIME:-60}" \
    -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$PWD/build-fuzz/findings/" \
    build-fuzz/corpus build-fuzz/seeds >build-fuzz/fuzz.log 2>&1 || status=$?
grep -aE '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::' build-fuzz/fuzz.log || true
if [ "$status" -ne 0 ] || [ -n "$(ls -A build-fuzz/findings)" ]; then
    tail -n 60 build-fuzz/fuzz.log | cat -v
    echo "test-all: the fuzzer found a fault (exit status $status); see build-fuzz/findings/" >&2
    exit 1
fi
echo "test-all: all builds and the fuzz run are clean"

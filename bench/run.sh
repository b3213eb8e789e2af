#!/usr/bin/env bash
# Benchmark: Brovask over whole folders of packages, against plain copies of
# the same bytes in the same run. Not part of the test suite: it takes a few
# minutes and its numbers depend on the machine.
#
#   bash bench/run.sh
#
# It builds the Release tool and the corpus generator into build-bench/,
# writes two corpora (the same bytes on every run) under bench/corpus/, and
# reports against these targets:
#   - music corpus, with the corpus in the page cache: Brovask's wall time
#     at most 1.20 times that of `cp -r` of the package folder, and at most
#     1.05 times that of bench/copy_whole, a minimal copier that writes the
#     same files by the tool's own technique, from a list of where the
#     objects lie (medians of the rounds' paired ratios); its system calls at
#     most 1.5 times those of `cp -r` (strace -c -f);
#   - sound corpus (copies of the real sound packages beside the project,
#     of every game and layout there, each copy's sounds renamed so that
#     the sounds of different copies never share a name; extracted with -s,
#     and with -s -p), in the page cache: Brovask's wall time at most 1.15
#     times that of `cp -r` of a folder of the files it writes, the same
#     bytes in the same number of files (median of the rounds' paired
#     ratios), for each of the two. Sounds of one package that share a name
#     across its groups replace each other's files without -p, as they
#     would in any run over the real package: the files written are the
#     sounds extracted less the count the run's last line gives. Its time
#     against `cp -r` of the package folder is shown too: a package holds
#     many small sounds, and each written file costs its creation;
#   - tables corpus: at most 12 system calls per package beyond one per
#     64 KiB of table bytes; at most 8 instructions per table byte
#     (callgrind) and at most 3 times the wall time of cat to /dev/null
#     (the median of the rounds' paired ratios);
#   - third-generation corpus (built by bench/make_corpus ue3: packages of
#     SoundNodeWave objects, LZO-compressed and the same uncompressed;
#     extracted with -s), in the page cache: Brovask's wall time at most
#     1.15 times that of `cp -r` of a folder of the files it writes, for
#     each of the two (median of the rounds' paired ratios); its peak
#     memory on the compressed corpus within the limit below;
#   - the LZO1X decoder: at least 0.7 times the throughput of liblzo2's
#     lzo1x_decompress_safe on the same blocks, side by side in one process
#     (bench/lzo_bench: the compressed blocks of the real LZO-compressed
#     packages beside the project, and built blocks of PCM audio and of a mix
#     of tables, text, PCM and Ogg Vorbis-like data; the median of the
#     rounds' paired ratios, for each set of blocks);
#   - peak resident memory at most four times the table bytes read plus
#     8 MiB: the largest package's tables for the tables corpus, and for
#     each package of the names corpus (4 MiB of the smallest names); the
#     music corpus may add its largest object, and the sound corpus its
#     largest sound (all the bytes of a package besides its sounds count as
#     table bytes there; the third generation's compressed corpus its
#     largest written file, with all the bytes of a package besides its
#     sounds' blocks, decompressed, as table bytes).
#
# Needs cmake, g++, GoogleTest (the build configures the tests), liblzo2
# (liblzo2-dev, the LZO1X decoder's reference), and
#   apt-get install hyperfine strace valgrind time
#
# Settings from the environment:
#   BENCH_CORPUS  where the corpora go (default bench/corpus, ignored by git)
#   BENCH_ROUNDS  rounds of timing (default 60); the commands take turns
#                 round by round, so a disturbance on a shared machine falls
#                 on all of them alike
#   BENCH_RUNS    timed runs of each command per round (default 3)
#   BENCH_MUSIC_ROUNDS, BENCH_MUSIC_RUNS  the same for the music corpus
#                 (default 60 rounds of 3 runs)
#   BENCH_SOUND_ROUNDS, BENCH_SOUND_RUNS  the same for the sound corpus
#                 (default: as for the music corpus)
#   BENCH_SOUNDS  the folder of real sound packages, searched with its
#                 subfolders (default ../shared/fixtures beside the project:
#                 real-sounds/ and real-games/); when it holds none, the
#                 sound corpus is left out
#   BENCH_SOUND_COPIES  copies of each sound package in the corpus (default 60)
#   BENCH_UE3_ROUNDS, BENCH_UE3_RUNS  the same for the third generation's
#                 corpus (default: as for the sound corpus)
#   BENCH_LZO_ROUNDS  rounds of the LZO1X decoder's timing (default 51)
#   BENCH_LZO_PACKAGES  the folder of the real LZO-compressed packages
#                 (default ../shared/fixtures/real-ue3 beside the project);
#                 without them, only the built blocks are timed
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
corpus=${BENCH_CORPUS:-$root/bench/corpus}
rounds=${BENCH_ROUNDS:-60}
runs=${BENCH_RUNS:-3}
music_rounds=${BENCH_MUSIC_ROUNDS:-60}
music_runs=${BENCH_MUSIC_RUNS:-3}
sound_rounds=${BENCH_SOUND_ROUNDS:-$music_rounds}
sound_runs=${BENCH_SOUND_RUNS:-$music_runs}
sounds_source=${BENCH_SOUNDS:-$root/../shared/fixtures}
sound_copies=${BENCH_SOUND_COPIES:-60}
ue3_rounds=${BENCH_UE3_ROUNDS:-$sound_rounds}
ue3_runs=${BENCH_UE3_RUNS:-$sound_runs}
lzo_rounds=${BENCH_LZO_ROUNDS:-51}
lzo_packages=${BENCH_LZO_PACKAGES:-$root/../shared/fixtures/real-ue3}

for tool in cmake hyperfine strace valgrind /usr/bin/time; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench/run.sh: $tool is missing (apt-get install hyperfine strace valgrind time)" >&2
        exit 2
    fi
done
if ! printf '#include <lzo/lzo1x.h>\n' | g++ -E -x c++ - >/dev/null 2>&1; then
    echo "bench/run.sh: liblzo2 is missing (apt-get install liblzo2-dev)" >&2
    exit 2
fi

echo "== Building (Release) into $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBROVASK_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target Brovask make_corpus copy_whole lzo_bench >/dev/null
brovask=$build/Brovask
copier=$build/bench/copy_whole

echo "== Writing the corpora into $corpus"
mkdir -p "$corpus"
rm -rf "$corpus/music" "$corpus/tables" "$corpus/names" "$corpus/sounds" "$corpus/out" \
    "$corpus/report" "$corpus/ue3" "$corpus/ue3-files"
"$build/bench/make_corpus" music "$corpus/music" "$corpus/music-objects.txt"
"$build/bench/make_corpus" tables "$corpus/tables"
"$build/bench/make_corpus" names "$corpus/names"
"$build/bench/make_corpus" ue3 "$corpus/ue3"
# The sound corpus: copies of the real sound packages, made here and never
# kept in the repository.
have_sounds=0
rm -rf "$corpus/sound-files" "$corpus/sound-files-p"
if [ -n "$(find "$sounds_source" -name '*.uax' -type f -print -quit 2>/dev/null)" ]; then
    have_sounds=1
    "$build/bench/make_corpus" sounds "$sounds_source" "$corpus/sounds" "$sound_copies"
else
    echo "bench/run.sh: no sound packages in $sounds_source; the sound corpus is left out" >&2
fi
out=$corpus/out
report=$corpus/report
mkdir -p "$report"

# A value from a corpus summary written by make_corpus.
fact() { awk -v k="$2" '$1 == k { print $2 }' "$corpus/$1/corpus.txt"; }
# Floating-point arithmetic and formatting.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }

music_files=$(fact music files)
music_bytes=$(fact music bytes)
music_objects=$(fact music objects)
music_object_bytes=$(fact music object_bytes)
largest_object=$(fact music largest_object)
music_largest_tables=$(fact music largest_table_bytes)
table_files=$(fact tables files)
table_bytes=$(fact tables table_bytes)
largest_tables=$(fact tables largest_table_bytes)
fingerprint=$(cd "$corpus" && cat music/*.umx tables/*.u | sha256sum | cut -c1-16)
echo "music:  $music_files packages, $music_bytes bytes, $music_objects objects" \
    "($music_object_bytes bytes, largest $largest_object)"
echo "tables: $table_files packages, $table_bytes table bytes (largest package $largest_tables)"
echo "corpus fingerprint (sha256 of all packages): $fingerprint"

music_glob="$corpus/music/*.umx"
tables_glob="$corpus/tables/*.u"
fresh_out="rm -rf '$out' && mkdir '$out'"

# Check that the tool really extracts the music before timing it.
rm -rf "$out" && mkdir "$out"
(cd "$out" && "$brovask" "$music_glob" >"$report/music.txt")
extracted_files=$(find "$out" -type f | wc -l)
extracted_bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
if [ "$extracted_files" -ne "$music_objects" ] || [ "$extracted_bytes" -ne "$music_object_bytes" ]; then
    echo "bench/run.sh: the tool extracted $extracted_files files of $extracted_bytes bytes," \
        "expected $music_objects of $music_object_bytes" >&2
    exit 1
fi
# The reference copier must write the very same files.
rm -rf "$out.copy" && mkdir "$out.copy"
(cd "$out.copy" && "$copier" "$corpus/music-objects.txt" "$corpus/music")
if ! diff -r "$out" "$out.copy" >/dev/null; then
    echo "bench/run.sh: bench/copy_whole wrote other files than the tool" >&2
    exit 1
fi
rm -rf "$out.copy"
"$brovask" "$tables_glob" >"$report/tables.txt"
if [ "$have_sounds" -eq 1 ]; then
    sounds_glob="$corpus/sounds/*.uax"
    sound_files=$(fact sounds files)
    sound_bytes=$(fact sounds bytes)
    # The files the tool writes, kept as the folder that the second copy
    # baseline copies.
    sound_out=$corpus/sound-files
    sound_p_out=$corpus/sound-files-p
    rm -rf "$sound_p_out"
    mkdir "$sound_out" "$sound_p_out"
    (cd "$sound_out" && "$brovask" -s "$sounds_glob" >"$report/sounds.txt")
    (cd "$sound_p_out" && "$brovask" -s -p "$sounds_glob" >"$report/sounds-p.txt")
    sounds_found=$(grep -c '^Found "Sound" object: ' "$report/sounds.txt" || true)
    sounds_done=$(grep -c '^  Extract\.\.\.done\.' "$report/sounds.txt" || true)
    # A package stripped for a server holds sounds without data.
    sounds_empty=$(grep -c '^  Size is zero, skip\.' "$report/sounds.txt" || true)
    # The copies' renaming keeps the sounds of different copies apart, but
    # the sounds of one package may share a name across its groups (as
    # OutdoorAmbience.uax's do): without -p the later one replaces the
    # earlier one's file, as a run over the real package would, and the
    # run's last line counts those. With -p each group has its folder.
    replaced_count() {
        sed -n 's/^Files of this run replaced by later objects of the same name: //p' "$1" |
            awk '{ n = $1 } END { print n + 0 }'
    }
    sounds_replaced=$(replaced_count "$report/sounds.txt")
    sounds_p_replaced=$(replaced_count "$report/sounds-p.txt")
    sounds_written=$(find "$sound_out" -type f | wc -l)
    sounds_p_written=$(find "$sound_p_out" -type f | wc -l)
    if [ "$sounds_done" -eq 0 ] || [ $((sounds_done + sounds_empty)) -ne "$sounds_found" ] ||
        [ "$sounds_written" -ne $((sounds_done - sounds_replaced)) ] ||
        grep -q '^Error\|^Not found\|^Corrupt\|^Unknown' "$report/sounds.txt"; then
        echo "bench/run.sh: the tool extracted $sounds_done of $sounds_found sounds into" \
            "$sounds_written files, $sounds_replaced of them replaced (see $report/sounds.txt)" >&2
        exit 1
    fi
    # With -p the same sounds, each into its package's and group's folder.
    if ! diff <(grep '^Found \|^  Extract\|^  Size' "$report/sounds.txt") \
        <(grep '^Found \|^  Extract\|^  Size' "$report/sounds-p.txt") >/dev/null ||
        [ "$sounds_p_written" -ne $((sounds_done - sounds_p_replaced)) ] ||
        grep -q '^Error\|^Not found\|^Corrupt\|^Unknown' "$report/sounds-p.txt"; then
        echo "bench/run.sh: with -p the tool wrote $sounds_p_written files of $sounds_done" \
            "sounds, $sounds_p_replaced replaced (see $report/sounds-p.txt)" >&2
        exit 1
    fi
    sound_object_bytes=$(find "$sound_out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    # The largest sound, and the most bytes of a package besides its sounds.
    read -r largest_sound sound_other_bytes < <(awk '
        function close_package() { if (seen && size - sum > other) other = size - sum }
        /^File: / { close_package(); seen = 1; size = $(NF - 1); sum = 0; next }
        /^Found "Sound" object: / { s = $(NF - 1); sum += s; if (s > largest) largest = s }
        END { close_package(); print largest + 0, other + 0 }' "$report/sounds.txt")
    echo "sounds: $sound_files packages ($sound_copies copies of each in $sounds_source)," \
        "$sound_bytes bytes, $sounds_found sounds, $sounds_done with data" \
        "($sound_object_bytes bytes in $sounds_written files, $sounds_replaced replaced," \
        "largest $largest_sound); with -p $sounds_p_written files, $sounds_p_replaced replaced"
fi
# The third generation's corpus: the files the tool writes of the
# compressed packages are kept as the folder that the copy baseline copies;
# the uncompressed twins must give the very same files.
ue3_glob="$corpus/ue3/compressed/*.upk"
ue3_plain_glob="$corpus/ue3/plain/*.upk"
ue3_out=$corpus/ue3-files
ue3_outputs=$(fact ue3/compressed outputs)
mkdir "$ue3_out"
(cd "$ue3_out" && "$brovask" -s "$ue3_glob" >"$report/ue3.txt")
rm -rf "$out.ue3" && mkdir "$out.ue3"
(cd "$out.ue3" && "$brovask" -s "$ue3_plain_glob" >"$report/ue3-plain.txt")
ue3_done=$(grep -c '^  Extract\.\.\.done\.' "$report/ue3.txt" || true)
ue3_written=$(find "$ue3_out" -type f | wc -l)
ue3_written_bytes=$(find "$ue3_out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
if [ "$ue3_done" -ne "$ue3_outputs" ] || [ "$ue3_written" -ne "$ue3_outputs" ] ||
    [ "$ue3_written_bytes" -ne "$(fact ue3/compressed output_bytes)" ] ||
    grep -q '^Error\|^Not found\|^Corrupt\|^Unknown' "$report/ue3.txt"; then
    echo "bench/run.sh: the tool wrote $ue3_written of $ue3_outputs files of the third" \
        "generation's compressed corpus (see $report/ue3.txt)" >&2
    exit 1
fi
if ! diff -r "$ue3_out" "$out.ue3" >/dev/null; then
    echo "bench/run.sh: the uncompressed third-generation packages gave other files" \
        "than the compressed ones" >&2
    exit 1
fi
rm -rf "$out.ue3"
echo "third generation: $(fact ue3/compressed files) packages of $(fact ue3/compressed sounds)" \
    "sounds, compressed $(fact ue3/compressed bytes) bytes, uncompressed $(fact ue3/plain bytes)" \
    "bytes; $ue3_outputs files written ($ue3_written_bytes bytes, largest" \
    "$(fact ue3/compressed largest_output))"
not_music=$(grep -c '^Not found "Music" object in this file\.' "$report/tables.txt" || true)
if [ "$not_music" -ne "$table_files" ]; then
    echo "bench/run.sh: $not_music of $table_files table packages were reported as not music" >&2
    exit 1
fi

# Runs hyperfine over the commands for $rounds rounds and leaves, per
# command, the median of the round medians, the fastest run and the median
# of the rounds' mean processor time (user and system), in milliseconds, in
# the arrays median_ms, min_ms and cpu_ms. Processor time is the steadier
# measure on a machine that other work shares.
time_commands() {
    local prepare=$1
    shift
    local count=$#
    local i r
    for ((i = 1; i <= count; ++i)); do : >"$report/times.$i"; done
    for ((r = 1; r <= rounds; ++r)); do
        i=0
        for command in "$@"; do
            i=$((i + 1))
            hyperfine --style none --warmup 1 --runs "$runs" --prepare "$prepare" \
                --export-csv "$report/round.csv" "$command" >/dev/null 2>>"$report/hyperfine.log"
            # Columns: command,mean,stddev,median,user,system,min,max
            tail -n 1 "$report/round.csv" |
                awk -F, '{ print $4 * 1000, $7 * 1000, ($5 + $6) * 1000 }' >>"$report/times.$i"
        done
    done
    median_ms=()
    min_ms=()
    cpu_ms=()
    for ((i = 1; i <= count; ++i)); do
        median_ms+=("$(sort -g -k1,1 "$report/times.$i" | awk '{ m[NR] = $1 } END { print m[int((NR + 1) / 2)] }')")
        min_ms+=("$(sort -g -k2,2 "$report/times.$i" | awk 'NR == 1 { print $2 }')")
        cpu_ms+=("$(sort -g -k3,3 "$report/times.$i" | awk '{ m[NR] = $3 } END { print m[int((NR + 1) / 2)] }')")
    done
}

# The ratios of command $2's median to command $1's, round by round, as
# "min median" of the rounds: each round's pair ran side by side, under the
# same load.
paired_ratio() {
    paste "$report/times.$2" "$report/times.$1" |
        awk '{ print $1 / $4 }' | sort -g |
        awk '{ r[NR] = $1 } END { printf "%.2f %.2f\n", r[1], r[int((NR + 1) / 2)] }'
}

# Every run reads the corpus from the page cache, as a run over a folder
# that was just downloaded or listed would: the packages are read once
# before, and the extraction check above has read them too.
cat "$corpus"/music/* >/dev/null
music_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== Timing the music corpus ($music_rounds rounds of $music_runs runs, in the page cache;" \
    "output into a fresh folder each run; load average $music_load_before)"
rounds=$music_rounds runs=$music_runs time_commands "$fresh_out" \
    "cp -r '$corpus/music' '$out/'" \
    "cd '$out' && '$copier' '$corpus/music-objects.txt' '$corpus/music'" \
    "cd '$out' && '$brovask' '$music_glob' >/dev/null"
music_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
cp_ms=${median_ms[0]} cp_min=${min_ms[0]} cp_cpu=${cpu_ms[0]}
whole_ms=${median_ms[1]} whole_min=${min_ms[1]} whole_cpu=${cpu_ms[1]}
music_ms=${median_ms[2]} music_min=${min_ms[2]} music_cpu=${cpu_ms[2]}
read -r _ music_ratio < <(paired_ratio 1 3)
music_ratio_min=$(calc %.2f "$music_min / $cp_min")
music_ratio_cpu=$(calc %.2f "$music_cpu / $cp_cpu")
read -r _ whole_ratio < <(paired_ratio 1 2)
whole_ratio_min=$(calc %.2f "$whole_min / $cp_min")
read -r _ music_whole_ratio < <(paired_ratio 2 3)
music_whole_ratio_min=$(calc %.2f "$music_min / $whole_min")
echo "  wall time: median of the rounds' medians (fastest run); ratio: median of the rounds'" \
    "ratios (of the fastest runs); processor time: median"
printf '  cp -r                 %8.1f ms (%.1f)  cpu %6.1f ms\n' "$cp_ms" "$cp_min" "$cp_cpu"
printf '  copy_whole            %8.1f ms (%.1f)  cpu %6.1f ms   %s x cp -r (%s)\n' \
    "$whole_ms" "$whole_min" "$whole_cpu" "$whole_ratio" "$whole_ratio_min"
printf '  Brovask               %8.1f ms (%.1f)  cpu %6.1f ms   %s x cp -r (%s); %s x copy_whole (%s); cpu %s x cp -r\n' \
    "$music_ms" "$music_min" "$music_cpu" "$music_ratio" "$music_ratio_min" \
    "$music_whole_ratio" "$music_whole_ratio_min" "$music_ratio_cpu"
echo "  load average before and after: $music_load_before; $music_load_after"

if [ "$have_sounds" -eq 1 ]; then
    cat "$corpus"/sounds/* "$sound_out"/* >/dev/null
    find "$sound_p_out" -type f -exec cat {} + >/dev/null
    sound_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    echo "== Timing the sound corpus ($sound_rounds rounds of $sound_runs runs, in the page cache;" \
        "output into a fresh folder each run; load average $sound_load_before)"
    rounds=$sound_rounds runs=$sound_runs time_commands "$fresh_out" \
        "cp -r '$corpus/sounds' '$out/'" \
        "cp -r '$sound_out' '$out/'" \
        "cd '$out' && '$brovask' -s '$sounds_glob' >/dev/null" \
        "cp -r '$sound_p_out' '$out/'" \
        "cd '$out' && '$brovask' -s -p '$sounds_glob' >/dev/null"
    sound_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
    read -r _ sound_p_ratio < <(paired_ratio 4 5)
    sound_p_ratio_min=$(calc %.2f "${min_ms[4]} / ${min_ms[3]}")
    sound_p_ratio_cpu=$(calc %.2f "${cpu_ms[4]} / ${cpu_ms[3]}")
    read -r _ sound_p_s_ratio < <(paired_ratio 3 5)
    read -r _ sound_ratio < <(paired_ratio 2 3)
    sound_ratio_min=$(calc %.2f "${min_ms[2]} / ${min_ms[1]}")
    sound_ratio_cpu=$(calc %.2f "${cpu_ms[2]} / ${cpu_ms[1]}")
    read -r _ sound_package_ratio < <(paired_ratio 1 3)
    sound_package_ratio_min=$(calc %.2f "${min_ms[2]} / ${min_ms[0]}")
    printf '  cp -r of the packages %8.1f ms (%.1f)  cpu %6.1f ms\n' \
        "${median_ms[0]}" "${min_ms[0]}" "${cpu_ms[0]}"
    printf '  cp -r of its files    %8.1f ms (%.1f)  cpu %6.1f ms\n' \
        "${median_ms[1]}" "${min_ms[1]}" "${cpu_ms[1]}"
    printf '  Brovask -s            %8.1f ms (%.1f)  cpu %6.1f ms   %s x cp -r of its files (%s);' \
        "${median_ms[2]}" "${min_ms[2]}" "${cpu_ms[2]}" "$sound_ratio" "$sound_ratio_min"
    printf ' cpu %s x; %s x cp -r of the packages (%s)\n' "$sound_ratio_cpu" \
        "$sound_package_ratio" "$sound_package_ratio_min"
    printf '  cp -r of its -p files %8.1f ms (%.1f)  cpu %6.1f ms\n' \
        "${median_ms[3]}" "${min_ms[3]}" "${cpu_ms[3]}"
    printf '  Brovask -s -p         %8.1f ms (%.1f)  cpu %6.1f ms   %s x cp -r of its files (%s);' \
        "${median_ms[4]}" "${min_ms[4]}" "${cpu_ms[4]}" "$sound_p_ratio" "$sound_p_ratio_min"
    printf ' cpu %s x; %s x Brovask -s\n' "$sound_p_ratio_cpu" "$sound_p_s_ratio"
    echo "  load average before and after: $sound_load_before; $sound_load_after"
fi

cat "$corpus"/ue3/compressed/* "$corpus"/ue3/plain/* "$ue3_out"/* >/dev/null
ue3_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== Timing the third generation's corpus ($ue3_rounds rounds of $ue3_runs runs, in the page" \
    "cache; output into a fresh folder each run; load average $ue3_load_before)"
rounds=$ue3_rounds runs=$ue3_runs time_commands "$fresh_out" \
    "cp -r '$corpus/ue3/compressed' '$out/'" \
    "cp -r '$ue3_out' '$out/'" \
    "cd '$out' && '$brovask' -s '$ue3_glob' >/dev/null" \
    "cd '$out' && '$brovask' -s '$ue3_plain_glob' >/dev/null"
ue3_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
read -r _ ue3_ratio < <(paired_ratio 2 3)
read -r _ ue3_plain_ratio < <(paired_ratio 2 4)
ue3_ratio_min=$(calc %.2f "${min_ms[2]} / ${min_ms[1]}")
ue3_plain_ratio_min=$(calc %.2f "${min_ms[3]} / ${min_ms[1]}")
ue3_ratio_cpu=$(calc %.2f "${cpu_ms[2]} / ${cpu_ms[1]}")
echo "  wall time: median of the rounds' medians (fastest run); ratio: median of the rounds'" \
    "ratios to cp -r of the files (of the fastest runs); processor time: median"
printf '  cp -r of the compressed packages %8.1f ms (%.1f)  cpu %6.1f ms\n' \
    "${median_ms[0]}" "${min_ms[0]}" "${cpu_ms[0]}"
printf '  cp -r of the files               %8.1f ms (%.1f)  cpu %6.1f ms\n' \
    "${median_ms[1]}" "${min_ms[1]}" "${cpu_ms[1]}"
printf '  Brovask -s, compressed           %8.1f ms (%.1f)  cpu %6.1f ms   %s (%s); cpu %s\n' \
    "${median_ms[2]}" "${min_ms[2]}" "${cpu_ms[2]}" "$ue3_ratio" "$ue3_ratio_min" "$ue3_ratio_cpu"
printf '  Brovask -s, uncompressed         %8.1f ms (%.1f)  cpu %6.1f ms   %s (%s)\n' \
    "${median_ms[3]}" "${min_ms[3]}" "${cpu_ms[3]}" "$ue3_plain_ratio" "$ue3_plain_ratio_min"
echo "  load average before and after: $ue3_load_before; $ue3_load_after"

echo "== Timing the tables corpus"
time_commands "true" \
    "cat $tables_glob >/dev/null" \
    "cd '$out' && '$brovask' '$tables_glob' >/dev/null"
cat_ms=${median_ms[0]} tables_ms=${median_ms[1]}
read -r tables_ratio_min tables_ratio < <(paired_ratio 1 2)
printf '  cat to /dev/null          %8.1f ms (fastest %.1f)\n' "$cat_ms" "${min_ms[0]}"
printf '  Brovask                   %8.1f ms (fastest %.1f)\n' "$tables_ms" "${min_ms[1]}"
echo "  Brovask / cat, paired by round over $rounds rounds: median $tables_ratio, min $tables_ratio_min"

# The number of system calls in strace's summary of a run.
count_calls() {
    local file=$1
    shift
    (cd "$out" && strace -f -c -o "$file" "$@" >/dev/null)
    awk '$NF == "total" { print $4 }' "$file"
}

echo "== System calls (strace -c -f)"
rm -rf "$out" && mkdir "$out"
base_calls=$(count_calls "$report/strace-none.txt" "$brovask" "$corpus/tables/none*.u")
tables_calls=$(count_calls "$report/strace-tables.txt" "$brovask" "$tables_glob")
music_calls=$(count_calls "$report/strace-music.txt" "$brovask" "$music_glob")
rm -rf "$out" && mkdir "$out"
cp_calls=$(count_calls "$report/strace-cp.txt" cp -r "$corpus/music" "$out/")
rm -rf "$out" && mkdir "$out"
whole_calls=$(count_calls "$report/strace-copy-whole.txt" "$copier" \
    "$corpus/music-objects.txt" "$corpus/music")
rm -rf "$out" && mkdir "$out"
music_calls_ratio=$(calc %.2f "$music_calls / $cp_calls")
per_table_package=$(calc %.1f "($tables_calls - $base_calls) / $table_files")
per_table_package_raw=$(calc %.1f "$tables_calls / $table_files")
table_call_limit=$(calc %.1f "12 + $table_bytes / $table_files / 65536")
per_music_object=$(calc %.1f "($music_calls - $base_calls) / $music_objects")
echo "  a run that matches no file: $base_calls calls (start-up and exit)"
echo "  tables: $tables_calls calls, $per_table_package per package beyond start-up" \
    "($per_table_package_raw counting start-up); allowed $table_call_limit"
echo "  music:  $music_calls calls, $per_music_object per object beyond start-up;" \
    "cp -r $cp_calls, copy_whole $whole_calls; Brovask / cp -r $music_calls_ratio"
echo "  the music run by call (from $report/strace-music.txt; $music_files packages," \
    "$music_objects objects):"
awk '/^-/ { n++; next } n == 1 && $4 ~ /^[0-9]+$/ { printf "    %-12s %s\n", $NF, $4 }' \
    "$report/strace-music.txt" | sort -k2 -n -r | head -n 12
echo "  the tables run by call (from $report/strace-tables.txt):"
awk '/^-/ { n++; next } n == 1 && $4 ~ /^[0-9]+$/ { printf "    %-12s %s\n", $NF, $4 }' \
    "$report/strace-tables.txt" | sort -k2 -n -r | head -n 8

echo "== The LZO1X decoder against liblzo2's lzo1x_decompress_safe ($lzo_rounds rounds;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg))"
lzo_real=()
for name in DM-FirstMap_2_LOC_int.upk FemaleVoice1_SouthAfrican_SF.upk; do
    if [ -f "$lzo_packages/$name" ]; then
        lzo_real+=("$lzo_packages/$name")
    fi
done
if [ ${#lzo_real[@]} -eq 0 ]; then
    echo "bench/run.sh: no real LZO-compressed packages in $lzo_packages; only built blocks" >&2
fi
"$build/bench/lzo_bench" "$lzo_rounds" "${lzo_real[@]}" >"$report/lzo.txt"
grep -v '^ratio ' "$report/lzo.txt"
echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== Peak resident memory (/usr/bin/time)"
peak_kib() {
    (cd "$out" && /usr/bin/time -f '%M' -o "$report/time.txt" "$@" >/dev/null)
    tail -n 1 "$report/time.txt"
}
rm -rf "$out" && mkdir "$out"
music_rss=$(peak_kib "$brovask" "$music_glob")
tables_rss=$(peak_kib "$brovask" "$tables_glob")
music_rss_limit=$(((largest_object + 4 * music_largest_tables) / 1024 + 8192))
tables_rss_limit=$((4 * largest_tables / 1024 + 8192))
echo "  music:  $music_rss KiB (allowed $music_rss_limit KiB)"
sound_rss=n/a sound_rss_limit=n/a sound_rss_verdict=n/a
if [ "$have_sounds" -eq 1 ]; then
    rm -rf "$out" && mkdir "$out"
    sound_rss=$(peak_kib "$brovask" -s "$sounds_glob")
    sound_rss_limit=$(((largest_sound + 4 * sound_other_bytes) / 1024 + 8192))
    sound_rss_verdict=$(verdict "$sound_rss <= $sound_rss_limit")
    echo "  sounds: $sound_rss KiB (allowed $sound_rss_limit KiB)"
fi
rm -rf "$out" && mkdir "$out"
ue3_rss=$(peak_kib "$brovask" -s "$ue3_glob")
ue3_rss_limit=$((($(fact ue3/compressed largest_output) + \
    4 * $(fact ue3/compressed largest_other_bytes)) / 1024 + 8192))
echo "  third generation, compressed: $ue3_rss KiB (allowed $ue3_rss_limit KiB; the largest" \
    "package decompressed is $(($(fact ue3/compressed largest_package) / 1024)) KiB)"
echo "  tables: $tables_rss KiB (allowed $tables_rss_limit KiB)"
# Each package of the names corpus alone, against its own table bytes.
names_rss_ok=1
names_rss_summary=
for package in "$corpus"/names/*.u; do
    rss=$(peak_kib "$brovask" "$package")
    bytes=$(($(stat -c %s "$package") - 36))
    limit=$((4 * bytes / 1024 + 8192))
    echo "  names:  $(basename "$package"): $rss KiB for $bytes table bytes (allowed $limit KiB)"
    [ "$rss" -le "$limit" ] || names_rss_ok=0
    names_rss_summary+="${names_rss_summary:+, }$rss/$limit"
done

echo "== Instructions (valgrind --tool=callgrind, whole tables corpus)"
instructions() {
    (cd "$out" && valgrind --tool=callgrind --callgrind-out-file="$1" "${@:2}" 2>"$1.log" >/dev/null)
    awk '/Collected :/ { print $NF }' "$1.log"
}
base_ir=$(instructions "$report/callgrind-none.out" "$brovask" "$corpus/tables/none*.u")
tables_ir=$(instructions "$report/callgrind-tables.out" "$brovask" "$tables_glob")
per_byte=$(calc %.1f "$tables_ir / $table_bytes")
per_byte_net=$(calc %.1f "($tables_ir - $base_ir) / $table_bytes")
echo "  $tables_ir instructions for $table_bytes table bytes: $per_byte per byte" \
    "($per_byte_net beyond the $base_ir of start-up)"
echo "  where they go (callgrind_annotate $report/callgrind-tables.out):"
callgrind_annotate "$report/callgrind-tables.out" 2>/dev/null |
    awk '/file:function/ { on = 1; getline; next } on && NF { print "   ", $0 }' |
    sed -e 's/ \[[^]]*\]$//' | cut -c1-110 | head -n 8

echo
echo "== Summary ($(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(date -u +%Y-%m-%d))"
printf '  %-44s %-22s %-14s %s\n' target measured limit verdict
printf '  %-44s %-22s %-14s %s\n' "music wall time / cp -r (median)" "$music_ratio" "1.20" \
    "$(verdict "$music_ratio <= 1.20")"
printf '  %-44s %-22s %-14s %s\n' "music wall time / copy_whole (median)" "$music_whole_ratio" \
    "1.05" "$(verdict "$music_whole_ratio <= 1.05")"
printf '  %-44s %-22s %-14s %s\n' "  fastest runs / cp -r; / copy_whole" \
    "$music_ratio_min; $music_whole_ratio_min" "" ""
printf '  %-44s %-22s %-14s %s\n' "copy_whole / cp -r (median; fastest)" \
    "$whole_ratio; $whole_ratio_min" "" ""
if [ "$have_sounds" -eq 1 ]; then
    printf '  %-44s %-22s %-14s %s\n' "sounds wall time / cp -r of files (median)" \
        "$sound_ratio" "1.15" "$(verdict "$sound_ratio <= 1.15")"
    printf '  %-44s %-22s %-14s %s\n' "  fastest runs / cp -r of files" "$sound_ratio_min" "" ""
    printf '  %-44s %-22s %-14s %s\n' "  / cp -r of the packages (median; fastest)" \
        "$sound_package_ratio; $sound_package_ratio_min" "" ""
    printf '  %-44s %-22s %-14s %s\n' "sounds -s -p / cp -r of its files (median)" \
        "$sound_p_ratio" "1.15" "$(verdict "$sound_p_ratio <= 1.15")"
    printf '  %-44s %-22s %-14s %s\n' "  fastest runs / cp -r of its files" "$sound_p_ratio_min" "" ""
else
    printf '  %-44s %-22s %-14s %s\n' "sounds wall time / cp -r" "left out" "1.15" "n/a"
fi
printf '  %-44s %-22s %-14s %s\n' "music system calls / cp -r" "$music_calls_ratio" "1.5" \
    "$(verdict "$music_calls_ratio <= 1.5")"
printf '  %-44s %-22s %-14s %s\n' "tables wall time / cat (paired median; min)" \
    "$tables_ratio; $tables_ratio_min" "3" "$(verdict "$tables_ratio <= 3")"
printf '  %-44s %-22s %-14s %s\n' "tables system calls per package" "$per_table_package" \
    "$table_call_limit" "$(verdict "$per_table_package <= $table_call_limit")"
printf '  %-44s %-22s %-14s %s\n' "tables instructions per table byte" "$per_byte" "8" \
    "$(verdict "$per_byte <= 8")"
printf '  %-44s %-22s %-14s %s\n' "third gen., compressed / cp -r of files" \
    "$ue3_ratio" "1.15" "$(verdict "$ue3_ratio <= 1.15")"
printf '  %-44s %-22s %-14s %s\n' "third gen., uncompressed / cp -r of files" \
    "$ue3_plain_ratio" "1.15" "$(verdict "$ue3_plain_ratio <= 1.15")"
printf '  %-44s %-22s %-14s %s\n' "  fastest runs (compressed; uncompressed)" \
    "$ue3_ratio_min; $ue3_plain_ratio_min" "" ""
printf '  %-44s %-22s %-14s %s\n' "peak RSS, third gen., compressed (KiB)" "$ue3_rss" \
    "$ue3_rss_limit" "$(verdict "$ue3_rss <= $ue3_rss_limit")"
while read -r _ set; do
    lzo_ratio=${set##* }
    printf '  %-44s %-22s %-14s %s\n' "LZO1X / liblzo2, ${set% *} (median)" "$lzo_ratio" \
        "at least 0.7" "$(verdict "$lzo_ratio >= 0.7")"
done < <(grep '^ratio ' "$report/lzo.txt")
printf '  %-44s %-22s %-14s %s\n' "peak RSS, music (KiB)" "$music_rss" "$music_rss_limit" \
    "$(verdict "$music_rss <= $music_rss_limit")"
printf '  %-44s %-22s %-14s %s\n' "peak RSS, sounds (KiB)" "$sound_rss" "$sound_rss_limit" \
    "$sound_rss_verdict"
printf '  %-44s %-22s %-14s %s\n' "peak RSS, tables (KiB)" "$tables_rss" "$tables_rss_limit" \
    "$(verdict "$tables_rss <= $tables_rss_limit")"
printf '  %-44s %-22s %-14s %s\n' "peak RSS, names, each package (KiB/allowed)" \
    "$names_rss_summary" "" "$(verdict "$names_rss_ok == 1")"
rm -rf "$out"

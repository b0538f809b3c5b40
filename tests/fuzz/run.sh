#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, makes their seed corpora with the program
# itself, and runs every target for SECONDS seconds (all at once, one
# process each).  Fails when a target finds a crash, a leak, a timeout or a
# broken property; the input that did it is kept in the target's artifact
# directory under build-fuzz/artifacts/.
#
#   tests/fuzz/run.sh SECONDS [TARGET...]
#
# Environment: ZERVA_FUZZ_BUILD (build directory, default build-fuzz in the
# source tree), ZERVA_FUZZ_CORPUS (where the growing corpora live, default
# inside the build directory; kept between runs), ZERVA_CORPUS_DIR (real
# files to add to the seeds when present, default ../shared/corpus).
set -euo pipefail

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${ZERVA_FUZZ_BUILD:-$root/build-fuzz}
corpora=${ZERVA_FUZZ_CORPUS:-$build/corpus}
real_files=${ZERVA_CORPUS_DIR:-$root/../shared/corpus}
all_targets=(fuzz_extract fuzz_extract_level4 fuzz_wrt_decode fuzz_x86_decode fuzz_dictionary fuzz_examine_encode
    fuzz_deflate_scan fuzz_inflate_decode)
if [[ $# -gt 0 ]]; then targets=("$@"); else targets=("${all_targets[@]}"); fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

# Seeds: streams, dictionaries and files from the program's own encoders,
# archives from the program itself.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/make_seeds" "$seeds" "$root")

make_archives() {  # directory-of-seeds bytes-per-file level...
    local out=$1 bytes=$2
    shift 2
    rm -rf "$work/files" "$work/outside"
    mkdir -p "$out" "$work/files/sub" "$work/outside"
    (
        cd "$work/files"
        # Names the extraction target keeps sentinels under, so that its
        # runs meet an existing file, a link and a dangling link.
        printf 'not the bytes that are there\n' > existing
        printf 'stored under the name of a link\n' > link
        printf 'stored under the name of a dangling link\n' > dangling
        printf 'reached with ..\n' > "$work/outside/escape.txt"
        head -c "$bytes" "$root/README.md" > text.txt 2>/dev/null || printf 'Some text to store.\n' > text.txt
        head -c "$bytes" "$root/src/cli/run_driver.cpp" > sub/source.txt
        : > empty.txt
        head -c "$bytes" "$seeds/fuzz_examine_encode/seed2" > program.exe  # the synthetic executable
        if [[ -d $real_files ]]; then
            head -c "$bytes" "$real_files/exe-7za.exe" > real.exe 2>/dev/null || true
            head -c "$bytes" "$real_files/utf8-fr-debian-reference.txt" > french.txt 2>/dev/null || true
        fi
        for level in "$@"; do
            "$build/zerva" "-$level" "$out/all-$level.zrv" ./*.* existing link dangling sub/source.txt \
                ../outside/escape.txt "$work/outside/escape.txt" >/dev/null 2>&1
            "$build/zerva" "-$level" "$out/text-$level.zrv" text.txt >/dev/null 2>&1
            "$build/zerva" "-$level" "$out/exe-$level.zrv" program.exe existing >/dev/null 2>&1
            # A gzip file the inflate filter takes (FilterType 5 above level 0).
            cp "$root/tests/golden/inputs/page.html.gz" page.html.gz
            "$build/zerva" "-$level" "$out/inflate-$level.zrv" page.html.gz >/dev/null 2>&1
            rm -f page.html.gz
            # Copies and hard links, stored once as copy entries ("zerva copies -cN").
            cp text.txt copy-of-text.txt
            ln text.txt hard-text.txt
            ln empty.txt hard-empty.txt
            "$build/zerva" "-$level" "$out/copies-$level.zrv" text.txt copy-of-text.txt hard-text.txt empty.txt \
                hard-empty.txt existing >/dev/null 2>&1
            "$build/zerva" "-$level" --segment-size 1M "$out/segments-copies-$level.zrv" text.txt copy-of-text.txt \
                hard-text.txt existing >/dev/null 2>&1
            rm -f copy-of-text.txt hard-text.txt hard-empty.txt
            # Segmented, of one member (two need more than -max_len).
            "$build/zerva" "-$level" --segment-size 1M "$out/segments-$level.zrv" text.txt program.exe empty.txt \
                existing >/dev/null 2>&1
            # An archive without files, which the program never writes
            # (nothing to store, no archive): the plain form, made by hand.
            if [[ $level == 0 ]]; then printf 'zerva -0\r\n\x1a'; else printf 'zerva -%s\r\n\x1a\0' "$level"; fi \
                > "$out/none-$level.zrv"
        done
    )
}
# The modelling levels decode slowly under the sanitizers: small files.
make_archives "$seeds/fuzz_extract" 3000 0
make_archives "$seeds/fuzz_extract" 600 1
make_archives "$seeds/fuzz_extract_level4" 600 4
# The deflate target starts from the hand-made containers kept with its
# regressions (gzip members, a zlib stream, a ZIP entry).
mkdir -p "$seeds/fuzz_deflate_scan"
cp "$here/regressions/deflate_scan/"* "$seeds/fuzz_deflate_scan/"
# The inflate decoder starts from the type-5 streams kept with its regressions.
mkdir -p "$seeds/fuzz_inflate_decode"
cp "$here/regressions/inflate_decode/"* "$seeds/fuzz_inflate_decode/"

# Maximum input length and per-input time limit of each target.
declare -A max_len=([fuzz_extract]=16384 [fuzz_extract_level4]=8192 [fuzz_wrt_decode]=8192
    [fuzz_x86_decode]=8192 [fuzz_dictionary]=16384 [fuzz_examine_encode]=16384 [fuzz_deflate_scan]=65536
    [fuzz_inflate_decode]=65536)
declare -A timeout=([fuzz_extract]=30 [fuzz_extract_level4]=60 [fuzz_wrt_decode]=20
    [fuzz_x86_decode]=20 [fuzz_dictionary]=20 [fuzz_examine_encode]=20 [fuzz_deflate_scan]=20
    [fuzz_inflate_decode]=20)

pids=()
for target in "${targets[@]}"; do
    corpus=$corpora/$target
    artifacts=$build/artifacts/$target
    mkdir -p "$corpus" "$artifacts"
    log=$build/$target.log
    "$build/targets/$target/$target" "$corpus" "$seeds/$target" \
        -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout="${timeout[$target]}" \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
    stats=$(grep -E '^#[0-9]+.*(DONE|INITED|pulse|NEW|REDUCE)' "$build/$target.log" | tail -1 || true)
    runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$build/$target.log" | grep -oE '[0-9]+$' || true)
    printf '%-22s %-6s runs=%s  %s\n' "$target" "$status" "${runs:-?}" "$stats"
    if [[ $status != ok ]]; then
        grep -E 'ERROR|SUMMARY|property failed|ended as failed|Test unit written' "$build/$target.log" | head -20 || true
    fi
done
exit $failed

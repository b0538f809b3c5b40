#!/bin/bash
# Full-corpus round trip: at each given level, archives every corpus file
# alone and all of them together, extracts each archive in a fresh directory
# and compares every extracted file with the original by cmp.  Prints one
# line per archive (sizes, bits per byte, times, peak memory) and exits 1 if
# any file did not come back exactly.
#
# usage: tools/corpus_roundtrip.sh LEVEL...
# environment: ZERVA  the program (default: build/zerva of this checkout)
#              CORPUS the corpus directory (default: ../shared/corpus)
#              JOBS   archives made at the same time (default: 1; timings
#                     and memory are per process either way)
#              KEEP   set to keep the work directory
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
zerva="${ZERVA:-$here/build/zerva}"
corpus="${CORPUS:-$here/../shared/corpus}"
jobs="${JOBS:-1}"
if [ $# -eq 0 ]; then
    echo "usage: $0 LEVEL..." >&2
    exit 2
fi
if [ ! -x "$zerva" ]; then
    echo "$0: no program at $zerva (set ZERVA)" >&2
    exit 2
fi
if [ ! -d "$corpus" ]; then
    echo "$0: no corpus at $corpus (set CORPUS)" >&2
    exit 2
fi
timer=/usr/bin/time
[ -x "$timer" ] || { echo "$0: needs $timer (Debian package time)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zerva-roundtrip.XXXXXX")"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cp "$zerva" "$work/zerva"   # later rebuilds do not change a running check
mkdir "$work/src"
names=()
for f in "$corpus"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$work/src/"
    names+=("$(basename "$f")")
done

# seconds and peak resident kilobytes from a /usr/bin/time -v report
field() { sed -n "s/^[[:space:]]*$1: //p" "$2"; }
seconds() {
    local t; t="$(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)' "$1")"
    awk -v t="$t" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }'
}

# one_case LEVEL LABEL NAME... : create, extract fresh, compare; one line out
one_case() {
    local level="$1" label="$2"; shift 2
    local dir="$work/L$level-$label"
    mkdir -p "$dir/x"
    local original=0 n
    for n in "$@"; do original=$((original + $(stat -c %s "$work/src/$n"))); done
    (cd "$work/src" && "$timer" -v -o "$dir/create.time" "$work/zerva" "-$level" "$dir/a.zrv" "$@" \
        > "$dir/create.out" 2> "$dir/create.err")
    local crc=$?
    cp "$dir/a.zrv" "$dir/x/a.zrv" 2>/dev/null
    (cd "$dir/x" && "$timer" -v -o "$dir/extract.time" ./../../zerva a.zrv \
        > "$dir/extract.out" 2> "$dir/extract.err")
    local xrc=$? status=ok
    [ $crc -eq 0 ] && [ $xrc -eq 0 ] || status="FAIL(exit $crc/$xrc)"
    for n in "$@"; do
        cmp -s "$work/src/$n" "$dir/x/$n" || { status="FAIL($n differs)"; break; }
    done
    local packed; packed=$(stat -c %s "$dir/a.zrv" 2>/dev/null || echo 0)
    awk -v l="$level" -v name="$label" -v o="$original" -v a="$packed" \
        -v ct="$(seconds "$dir/create.time")" -v xt="$(seconds "$dir/extract.time")" \
        -v cm="$(field 'Maximum resident set size (kbytes)' "$dir/create.time")" \
        -v xm="$(field 'Maximum resident set size (kbytes)' "$dir/extract.time")" -v s="$status" \
        'BEGIN { printf "%d\t%-28s %10d %10d %6.3f %8.2f %8.2f %7.1f %7.1f %7.1f  %s\n",
                 l, name, o, a, 8 * a / o, ct, xt, cm / 1024, xm / 1024, o / 1024 / (ct > 0 ? ct : 1), s }'
    [ "$status" = ok ] && rm -rf "$dir"
}
export -f one_case field seconds
export work timer

printf "level\t%-28s %10s %10s %6s %8s %8s %7s %7s %7s  %s\n" file bytes archive bpb c_sec x_sec c_MiB x_MiB KiB/s result
failed=0
for level in "$@"; do
    out="$work/results-$level"
    printf '%s\n' "${names[@]}" |
        xargs -P "$jobs" -I{} bash -c 'one_case "$1" "$2" "$2"' _ "$level" {} > "$out"
    sort -k2 "$out"
    one_case "$level" ALL "${names[@]}" | tee -a "$out"
    grep -q FAIL "$out" && failed=1
done
exit $failed

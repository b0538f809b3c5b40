#!/usr/bin/env bash
# Files stored once: builds a tree of package documentation from
# /usr/share/doc (packages of at most 300 KB, up to about 6 MB, without the
# .gz files, so that the inflate filter does not weigh in) with a copy of
# /usr/share/common-licenses/GPL-2 in the first 60 packages, then measures
# zerva at one level on it as a single stream and with -T 8, each with and
# without --no-extensions (which stores every copy as a file): archive size
# and wall time.  The same tree without its duplicates gives what one copy
# costs in the archive.  Prints a Markdown table.
set -euo pipefail

usage() {
    cat <<'EOF2'
usage: bench/copies.sh [-l LEVEL] [-d DOCDIR]
  -l LEVEL   zerva level (default 4)
  -d DOCDIR  where the packages' documentation is (default /usr/share/doc)
The zerva binary is $ZERVA, or build/zerva under the repository root.
EOF2
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LEVEL=4
DOCDIR=/usr/share/doc
while getopts 'l:d:h' opt; do
    case $opt in
        l) LEVEL=$OPTARG ;;
        d) DOCDIR=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
locate_zerva
[[ -d $DOCDIR ]] || bench_die "$DOCDIR: no such directory"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/doc"
total=0
for package in "$DOCDIR"/*; do
    size=$(du -sb "$package" | cut -f1)
    ((size < 300000)) || continue
    cp -a "$package" "$work/doc/"
    total=$((total + size))
    ((total < 6000000)) || break
done
find "$work/doc" -name '*.gz' -delete
if [[ -f /usr/share/common-licenses/GPL-2 ]]; then
    for package in $(ls "$work/doc" | head -60); do
        [[ -d $work/doc/$package && ! -L $work/doc/$package ]] || continue
        cp /usr/share/common-licenses/GPL-2 "$work/doc/$package/LICENSE"
    done
fi

# archive_run NAME OPTION... : the size and time of one archive of the tree.
archive_run() {
    local name=$1
    shift
    rm -f "$work/$name.zrv"
    timed_run "$work" "$work/$name.out" "$ZERVA" "$@" "-$LEVEL" "$name.zrv" doc
    [[ $RUN_STATUS == 0 ]] || bench_die "zerva $* failed: $(cat "$work/.stderr")"
    printf '| %s | %s | %d | %.2f |\n' "$name" "$*" "$(file_size "$work/$name.zrv")" "$(bc -l <<<"$RUN_MS / 1000")"
}

echo "zerva $(zerva_revision), level $LEVEL; $(machine_line)"
echo "tree: $(find "$work/doc" -type f | wc -l) files, $(du -sb "$work/doc" | cut -f1) bytes"
echo
echo "| archive | options | bytes | seconds |"
echo "|---|---|---:|---:|"
archive_run single
archive_run single-older --no-extensions
archive_run T8 -T 8
archive_run T8-older --no-extensions -T 8
copies=$(grep -c ': copy of \|: hard link to ' "$work/single.out" || true)
grep ': copy of \|: hard link to ' "$work/single.out" | sed 's/^[0-9]*\t//; s/: \(copy of\|hard link to\) .*//' |
    while IFS= read -r name; do rm -f "$work/$name"; done
archive_run without-duplicates
with=$(file_size "$work/single.zrv")
without=$(file_size "$work/without-duplicates.zrv")
echo
echo "$copies copies; each costs $(((with - without) / (copies > 0 ? copies : 1))) bytes of the single stream"

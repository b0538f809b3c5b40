#!/usr/bin/env bash
# Member jobs against the in-process writer: the same file made with
# "zerva -T N" and with --plan, N local jobs of --member through xargs -P N
# and --assemble; the wall time of each, their ratio, and whether the two
# archives are identical.  Then the time of --plan over a tree of sparse
# files (a large total planned without reading it).
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: bench/member_jobs.sh [-l LEVEL] [-j JOBS] [-s SPARSE_FILES] FILE
  -l LEVEL         zerva level 0..9 (default 4)
  -j JOBS          N of -T N and of xargs -P N (default 8)
  -s SPARSE_FILES  also plan that many sparse files of 1 GiB (default 0: none)
FILE is the input (bench/segments.sh -k keeps its tar).  The zerva binary
is $ZERVA, or build/zerva under the repository root.
USAGE
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LEVEL=4
JOBS=8
SPARSE=0
while getopts 'l:j:s:h' opt; do
    case $opt in
        l) LEVEL=$OPTARG ;;
        j) JOBS=$OPTARG ;;
        s) SPARSE=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { usage >&2; exit 2; }
INPUT=$(realpath "$1")
ZERVA=$(realpath "${ZERVA:-$REPO_ROOT/build/zerva}")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
ln -s "$INPUT" input

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }

start=$(now)
"$ZERVA" "-$LEVEL" -T "$JOBS" inprocess.zrv input > /dev/null
inprocess=$(since "$start")

start=$(now)
members=$("$ZERVA" --plan p.plan "-$LEVEL" -T "$JOBS" jobs.zrv input | tail -n 1)
seq 0 $((members - 1)) | xargs -P "$JOBS" -I{} "$ZERVA" --member {} p.plan > /dev/null
"$ZERVA" --assemble p.plan > /dev/null
jobs=$(since "$start")

identical=no
cmp -s inprocess.zrv jobs.zrv && identical=yes
printf 'level %s, %s members: -T %s %.1f s, plan + xargs -P %s + assemble %.1f s, ratio %.3f, identical: %s\n' \
    "$LEVEL" "$members" "$JOBS" "$inprocess" "$JOBS" "$jobs" "$(echo "$jobs / $inprocess" | bc -l)" "$identical"

if [ "$SPARSE" -gt 0 ]; then
    mkdir sparse
    for i in $(seq 1 "$SPARSE"); do truncate -s 1G "sparse/f$i"; done
    start=$(now)
    planned=$("$ZERVA" --plan sparse.plan "-$LEVEL" --segment-size 1G sparse.zrv sparse | tail -n 1)
    printf -- '--plan of %s sparse files of 1 GiB (%s members): %.1f s, plan of %s bytes\n' \
        "$SPARSE" "$planned" "$(since "$start")" "$(stat -c %s sparse.plan)"
fi

#!/bin/bash
# Checks that builds of zerva make byte-identical archives: each BINARY
# archives every file of INDIR alone at levels 1 and 4 and all of them
# together at level 4, and every archive is compared with cmp against the
# reference set (REFDIR/<name>.<level>.zrv, REFDIR/all.4.zrv) or, without
# one, against the archives of the first BINARY.  With -x every archive made
# by each binary is also extracted in an empty directory and compared with
# its input.  Jobs run in parallel (-j, default: the number of processors).
#
# usage: tools/check_identical.sh [-i INDIR] [-r REFDIR | -R] [-j JOBS] [-x] [-k] BINARY...
#   -i INDIR   the inputs (default /work/ref/in)
#   -r REFDIR  the reference archives (default /work/ref/scalar-5e53fc5 when it exists)
#   -R         no reference set: compare the binaries with each other
#   -k         keep the scratch directory (its name is printed)
# Exit status 0 when every archive is identical (and every extraction exact).
set -u

indir=/work/ref/in
refdir=/work/ref/scalar-5e53fc5
[ -d "$refdir" ] || refdir=
jobs=$(nproc 2>/dev/null || echo 4)
extract=0
keep=0
while getopts "i:r:Rj:xk" opt; do
    case $opt in
        i) indir=$OPTARG ;;
        r) refdir=$OPTARG ;;
        R) refdir= ;;
        j) jobs=$OPTARG ;;
        x) extract=1 ;;
        k) keep=1 ;;
        *) sed -n '2,17p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then sed -n '2,17p' "$0" >&2; exit 2; fi
if [ -z "$refdir" ] && [ $# -lt 2 ]; then
    echo "check_identical: without a reference set give at least two binaries" >&2
    exit 2
fi

binaries=()
for b in "$@"; do
    [ -x "$b" ] || { echo "check_identical: $b: not an executable" >&2; exit 2; }
    binaries+=("$(readlink -f "$b")")
done
inputs=()
for f in "$indir"/*; do [ -f "$f" ] && inputs+=("$(basename "$f")"); done
[ ${#inputs[@]} -gt 0 ] || { echo "check_identical: no inputs in $indir" >&2; exit 2; }

scratch=$(mktemp -d /tmp/zerva-identical.XXXXXX)
[ $keep = 1 ] && echo "scratch directory: $scratch" || trap 'rm -rf "$scratch"' EXIT

# One job: binary number, level, input name ("all" for every input at once).
# Archives go to $scratch/out<N>/<name>.<level>.zrv.
run_one() {
    local n=$1 level=$2 name=$3 bin=${binaries[$1]}
    local work out=$scratch/out$n
    work=$(mktemp -d "$scratch/work.XXXXXX")
    if [ "$name" = all ]; then
        cp "$indir"/* "$work/"
        (cd "$work" && "$bin" -"$level" all.zrv "${inputs[@]}" >/dev/null) || echo "FAILED: $bin -$level all" >&2
        mv "$work/all.zrv" "$out/all.$level.zrv" 2>/dev/null
    else
        cp "$indir/$name" "$work/"
        (cd "$work" && "$bin" -"$level" a.zrv "$name" >/dev/null) || echo "FAILED: $bin -$level $name" >&2
        mv "$work/a.zrv" "$out/$name.$level.zrv" 2>/dev/null
    fi
    rm -rf "$work"
    if [ $extract = 1 ] && [ -f "$out/$name.$level.zrv" ]; then
        work=$(mktemp -d "$scratch/work.XXXXXX")
        (cd "$work" && "$bin" "$out/$name.$level.zrv" >/dev/null)
        local f list=("$name")
        [ "$name" = all ] && list=("${inputs[@]}")
        for f in "${list[@]}"; do
            cmp -s "$indir/$f" "$work/$f" || echo "NOT RESTORED: $f from $name.$level.zrv by $bin" >&2
        done
        rm -rf "$work"
    fi
}

# The level-4 archive of all inputs is the longest job: start it first.
tasks=()
for n in "${!binaries[@]}"; do
    mkdir -p "$scratch/out$n"
    tasks+=("$n 4 all")
    for level in 1 4; do
        for name in "${inputs[@]}"; do tasks+=("$n $level $name"); done
    done
done
export -f run_one
export scratch indir extract
errors=$scratch/errors
# Bash cannot export arrays: pass them through files.
printf '%s\n' "${binaries[@]}" >"$scratch/binaries"
printf '%s\n' "${inputs[@]}" >"$scratch/inputs"
printf '%s\n' "${tasks[@]}" |
    xargs -P "$jobs" -L 1 bash -c 'mapfile -t binaries <"$scratch/binaries"; mapfile -t inputs <"$scratch/inputs"; run_one "$@"' _ \
    2>"$errors"

status=0
if [ -s "$errors" ]; then cat "$errors" >&2; status=1; fi
expected=()
for name in "${inputs[@]}"; do expected+=("$name.1.zrv" "$name.4.zrv"); done
expected+=(all.4.zrv)
for n in "${!binaries[@]}"; do
    if [ -n "$refdir" ]; then against=$refdir; else [ "$n" = 0 ] && continue; against=$scratch/out0; fi
    differ=0
    for a in "${expected[@]}"; do
        if ! cmp -s "$against/$a" "$scratch/out$n/$a"; then
            echo "DIFFERENT: $a (${binaries[$n]} against $against)"
            differ=$((differ + 1))
        fi
    done
    if [ $differ = 0 ]; then
        echo "identical: ${#expected[@]} archives of ${binaries[$n]} (against $against)"
    else
        status=1
    fi
done
exit $status

#!/usr/bin/env bash
# Segmented archives against the single stream and the parallel peers: builds
# one tar of mixed real files that every Debian machine with the build's
# packages has (headers under /usr/include, libraries under /usr/lib,
# documentation under /usr/share/doc, and the corpus when present), then
# measures on it zerva at one level as a single stream and with -T 2, 4, 8
# and 0, beside xz -9e, xz -9e -T 8, zstd -19 -T 8 and 7-Zip's PPMd:
# compression and extraction wall and CPU time, archive size, and the peak
# memory of the whole run (all its processes together).  Each extraction is
# checked with cmp.  Writes results.md and results.tsv.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/segments.sh [-l LEVEL] [-s MIB] [-o OUTDIR] [-t RUNS] [-k]
  -l LEVEL   zerva level (default 4)
  -s MIB     size of the tar in MiB (default 72; at least 64 for the report)
  -o OUTDIR  where results.md and results.tsv go (default ./zerva-segments-DATE)
  -t RUNS    comma-separated subset of: single,T2,T4,T8,T0,chosen,xz,xzT8,zstdT8,ppmd
             (default all)
  -k         keep the tar and the archives (in OUTDIR/work)
The zerva binary is $ZERVA, or build/zerva under the repository root.
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LEVEL=4
SIZE_MIB=72
OUTDIR=
RUNS=single,T2,T4,T8,T0,chosen,xz,xzT8,zstdT8,ppmd
KEEP=
while getopts 'l:s:o:t:kh' opt; do
    case $opt in
        l) LEVEL=$OPTARG ;;
        s) SIZE_MIB=$OPTARG ;;
        o) OUTDIR=$OPTARG ;;
        t) RUNS=$OPTARG ;;
        k) KEEP=1 ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

ensure_peer_tools
locate_zerva
OUTDIR=${OUTDIR:-./zerva-segments-$(date +%Y%m%d-%H%M)}
mkdir -p "$OUTDIR"
OUTDIR=$(cd "$OUTDIR" && pwd)
WORK=$OUTDIR/work
rm -rf "$WORK" && mkdir -p "$WORK"
[[ -n $KEEP ]] || trap 'rm -rf "$WORK"' EXIT

# ---- the input --------------------------------------------------------------
# Files from each source in name order, up to its share of the size; the tar
# has fixed owners and times, so the same machine gives the same tar.
# PICKED is the size of the files printed.
pick_files() {
    local budget=$1 size path
    shift
    PICKED=0
    ((budget > 0)) || return 0
    while IFS= read -r -d '' path; do
        size=$(stat -c %s -- "$path")
        ((size > 0 && size < 8 * 1048576)) || continue
        printf '%s\0' "$path"
        PICKED=$((PICKED + size))
        ((PICKED < budget)) || break
    done < <(find "$@" -type f -readable -print0 2>/dev/null | sort -z)
}

build_tar() {
    local want=$((SIZE_MIB * 1048576)) corpus=$REPO_ROOT/../shared/corpus list=$WORK/files
    local corpus_size=0
    : >"$list"
    if [[ -d $corpus ]]; then
        find "$corpus" -type f -print0 | sort -z >>"$list"
        corpus_size=$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    fi
    local share=$(((want - corpus_size) / 3)) total=$corpus_size
    pick_files "$share" /usr/include >>"$list"
    total=$((total + PICKED))
    pick_files "$share" /usr/lib/x86_64-linux-gnu /usr/lib/gcc >>"$list"
    total=$((total + PICKED))
    pick_files "$share" /usr/share/doc >>"$list"
    total=$((total + PICKED))
    # A large tar (the run of 1 GiB) runs short of those: the rest of
    # /usr/share fills it up.
    local rest=(/usr/share/[!d]*)
    pick_files "$((want - total))" "${rest[@]}" >>"$list"
    tar --null -T "$list" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
        -cf "$WORK/mixed.tar" 2>/dev/null
    TAR_SIZE=$(file_size "$WORK/mixed.tar")
    TAR_FILES=$(tr -cd '\0' <"$list" | wc -c)
    ((TAR_SIZE >= 64 * 1048576)) || bench_log "note: the tar is only $((TAR_SIZE / 1048576)) MiB"
}

# ---- measuring ---------------------------------------------------------------
# tree_run DIR OUT COMMAND...: timed_run, and the peak of the summed resident
# size of the command and every process below it, sampled every 50 ms
# (TREE_RSS_KB); GNU time's figure is that of the largest single process.
tree_rss_kb() {
    ps -e -o pid=,ppid=,rss= | awk -v root="$1" '
        { parent[$1] = $2; rss[$1] = $3 }
        END {
            for (p in parent) {
                q = p
                while (q != "" && q != 0 && q != root) q = parent[q]
                if (q == root) sum += rss[p]
            }
            print sum + 0
        }'
}

tree_run() {
    local dir=$1 out=$2 peak=0 now pid
    shift 2
    (timed_run "$dir" "$out" "$@"
     printf '%s %s %s %s\n' "$RUN_MS" "$RUN_CPU_MS" "$RUN_RSS_KB" "$RUN_STATUS" >"$dir/.timed") &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        now=$(tree_rss_kb "$pid")
        ((now > peak)) && peak=$now
        sleep 0.05
    done
    wait "$pid" || true
    read -r RUN_MS RUN_CPU_MS RUN_RSS_KB RUN_STATUS <"$dir/.timed"
    TREE_RSS_KB=$peak
    ((TREE_RSS_KB >= RUN_RSS_KB)) || TREE_RSS_KB=$RUN_RSS_KB
}

label_of() {
    case $1 in
        single) echo "zerva -$LEVEL" ;;
        T0) echo "zerva -$LEVEL -T 0 ($(nproc))" ;;
        T*) echo "zerva -$LEVEL -T ${1#T}" ;;
        chosen) echo "zerva -$LEVEL -T 8, one small file chosen" ;;
        xz) echo "xz -9e" ;;
        xzT8) echo "xz -9e -T 8" ;;
        zstdT8) echo "zstd -19 -T 8" ;;
        ppmd) echo "7z PPMd o32" ;;
    esac
}

SMALL=small.txt
# measure RUN: compresses and extracts, appends a row to results.tsv.
measure() {
    local run=$1 dir=$WORK/$1 archive check=ok csize cms ccpu crss dms dcpu drss extra=
    mkdir -p "$dir/c" "$dir/x"
    ln -f "$WORK/mixed.tar" "$dir/c/mixed.tar" 2>/dev/null || cp "$WORK/mixed.tar" "$dir/c/mixed.tar"
    case $run in
        single | T* | chosen)
            archive=$dir/c/a.zrv
            local opts=("-$LEVEL")
            [[ $run == single ]] || opts+=(-T "$( [[ $run == chosen ]] && echo 8 || echo "${run#T}")")
            local names=(mixed.tar)
            if [[ $run == chosen ]]; then
                cp "$REPO_ROOT/README.md" "$dir/c/$SMALL"
                names+=("$SMALL")
            fi
            tree_run "$dir/c" "$dir/c/.stdout" "$ZERVA" "${opts[@]}" a.zrv "${names[@]}"
            ;;
        xz) archive=$dir/c/a.xz; tree_run "$dir/c" "$archive" xz -9e -T1 -k -c -- mixed.tar ;;
        xzT8) archive=$dir/c/a.xz; tree_run "$dir/c" "$archive" xz -9e -T8 -k -c -- mixed.tar ;;
        zstdT8) archive=$dir/c/a.zst; tree_run "$dir/c" "$archive" zstd -19 -T8 -q -k -c -- mixed.tar ;;
        ppmd) archive=$dir/c/a.7z; tree_run "$dir/c" "$dir/c/.stdout" "$SEVENZIP" a -bd -m0=PPMd:mem=256m:o=32 \
            -- a.7z mixed.tar ;;
    esac
    ((RUN_STATUS == 0)) || check="compress status $RUN_STATUS"
    csize=$(file_size "$archive") cms=$RUN_MS ccpu=$RUN_CPU_MS crss=$TREE_RSS_KB
    case $run in
        single | T*) tree_run "$dir/x" "$dir/x/.stdout" "$ZERVA" "$archive" ;;
        chosen) tree_run "$dir/x" "$dir/x/.stdout" "$ZERVA" "$archive" "$SMALL" ;;
        xz | xzT8) tree_run "$dir/x" "$dir/x/mixed.tar" xz -d -T1 -c -- "$archive" ;;
        zstdT8) tree_run "$dir/x" "$dir/x/mixed.tar" zstd -d -q -c -- "$archive" ;;
        ppmd) tree_run "$dir/x" "$dir/x/.stdout" "$SEVENZIP" x -bd -y -- "$archive" ;;
    esac
    ((RUN_STATUS == 0)) || check="extract status $RUN_STATUS"
    dms=$RUN_MS dcpu=$RUN_CPU_MS drss=$TREE_RSS_KB
    if [[ $run == chosen ]]; then
        cmp -s "$dir/c/$SMALL" "$dir/x/$SMALL" || check="MISMATCH: $SMALL"
        [[ ! -e $dir/x/mixed.tar ]] || check="mixed.tar extracted too"
    elif [[ $check == ok ]] && ! cmp -s "$WORK/mixed.tar" "$dir/x/mixed.tar"; then
        check="MISMATCH"
    fi
    [[ $run == single || $run == T* || $run == chosen ]] &&
        extra=$(sed -n 's/.*; \([0-9]* segments\{0,1\} of [0-9]* bytes\)$/\1/p' "$dir/c/.stdout")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$run" "$(label_of "$run")" "$csize" "$cms" "$ccpu" \
        "$crss" "$dms" "$dcpu" "$drss" "$check" "${extra:-single stream}" >>"$OUTDIR/results.tsv"
    bench_log "$(label_of "$run"): $csize bytes, compress $cms ms, extract $dms ms, $check"
    [[ -n $KEEP ]] || rm -rf "$dir"
}

# ---- the report ----------------------------------------------------------------
report() {
    local tsv=$OUTDIR/results.tsv
    {
        echo "# Segmented archives: level $LEVEL on a tar of mixed files"
        echo
        echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(machine_line)"
        echo "- zerva: $(zerva_revision); $(xz --version | head -n 1); $(zstd --version); $("$SEVENZIP" | sed -n 2p)"
        echo "- Input: mixed.tar, $TAR_SIZE bytes ($((TAR_SIZE / 1048576)) MiB), $TAR_FILES files: the corpus" \
            "(when present), then headers from /usr/include, libraries from /usr/lib/x86_64-linux-gnu and" \
            "/usr/lib/gcc, documentation from /usr/share/doc, each in name order up to a third of the rest" \
            "(and, when they run short, the rest of /usr/share); files of 8 MiB or more are left out"
        echo "- Times are wall and CPU (user + system) seconds of the whole run; memory is the peak of the"
        echo "  summed resident size of all the run's processes (sampled every 50 ms)"
        echo
        echo "| run | segments | compressed | vs single | compress s | CPU s | speed-up | extract s | CPU s | speed-up | peak MiB (c/x) | check |"
        echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
        awk -F'\t' '
            $1 == "single" { base_size = $3; base_c = $4; base_x = $7 }
            { rows[NR] = $0 }
            END {
                for (i = 1; i <= NR; i++) {
                    split(rows[i], f, "\t")
                    size = base_size ? sprintf("%+.2f%%", (f[3] / base_size - 1) * 100) : ""
                    up_c = base_c ? sprintf("%.2f", base_c / f[4]) : ""
                    up_x = base_x ? sprintf("%.2f", base_x / f[7]) : ""
                    seg = (f[1] ~ /^(single|T|chosen)/) ? f[11] : "-"
                    printf "| %s | %s | %d | %s | %.1f | %.1f | %s | %.1f | %.1f | %s | %d / %d | %s |\n",
                        f[2], seg, f[3], size, f[4] / 1000, f[5] / 1000, up_c, f[7] / 1000, f[8] / 1000, up_x,
                        f[6] / 1024 + 0.5, f[9] / 1024 + 0.5, f[10]
                }
            }' "$tsv"
        echo
        echo "Speed-ups and the size difference are against the single stream (the first row); the"
        echo "chosen-file row extracts only the small file (README.md, stored with the tar), which costs"
        echo "the decoding of the one segment that holds it."
    } >"$OUTDIR/results.md"
    cat "$OUTDIR/results.md"
}

build_tar
bench_log "mixed.tar: $TAR_SIZE bytes, $TAR_FILES files"
: >"$OUTDIR/results.tsv"
IFS=, read -r -a selected <<<"$RUNS"
for run in "${selected[@]}"; do measure "$run"; done
report

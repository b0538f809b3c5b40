#!/usr/bin/env bash
# Shows how zerva's time and memory grow with the input: the same mix of
# English texts (books, mail, HTML, release notes) cut to 1, 2, 4 and 8 MiB,
# compressed and extracted by zerva and, for scale, by xz -9e.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/scaling.sh [-l LEVEL] [-o OUTDIR] [-c CORPUS] [-s "SIZES"] [-n REPEAT]
  -l LEVEL   zerva level 0..9 (default 4)
  -o OUTDIR  where scaling.md and scaling.tsv go (default ./zerva-scaling-DATE-TIME)
  -c CORPUS  directory with the corpus texts (default ../shared/corpus beside
             the repository, or $ZERVA_CORPUS_DIR)
  -s SIZES   input sizes in MiB (default "1 2 4 8")
  -n REPEAT  run each step REPEAT times and keep the fastest (default 1)
The zerva binary is $ZERVA, or build/zerva under the repository root.
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LEVEL=4
OUTDIR=
CORPUS=${ZERVA_CORPUS_DIR:-$REPO_ROOT/../shared/corpus}
SIZES="1 2 4 8"
REPEAT=1
while getopts 'l:o:c:s:n:h' opt; do
    case $opt in
        l) LEVEL=$OPTARG ;;
        o) OUTDIR=$OPTARG ;;
        c) CORPUS=$OPTARG ;;
        s) SIZES=$OPTARG ;;
        n) REPEAT=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
(($# == 0)) || { usage >&2; exit 2; }
[[ $LEVEL =~ ^[0-9]$ ]] || bench_die "level must be a digit 0..9, not '$LEVEL'"
[[ $REPEAT =~ ^[1-9][0-9]*$ ]] || bench_die "repeat count must be 1 or more, not '$REPEAT'"
for s in $SIZES; do [[ $s =~ ^[1-9][0-9]*$ ]] || bench_die "sizes are whole MiB, not '$s'"; done

ensure_peer_tools
locate_zerva
ZERVA_REV=${ZERVA_REVISION:-$(zerva_revision)}
OUTDIR=${OUTDIR:-$PWD/zerva-scaling-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$OUTDIR"
OUTDIR=$(cd "$OUTDIR" && pwd)

trap cleanup_scratch EXIT
trap 'exit 130' INT TERM
INPUTS=$(mktemp -d /tmp/zerva-scaling-inputs.XXXXXX)
SCRATCH_DIRS+=("$INPUTS")

# The sources, in this order: the corpus's English texts, mail and HTML, then
# release notes and change logs of Debian's base packages, then any further
# change logs under /usr/share/doc, until there is text enough for the largest
# size. Identical files are taken once.
CORPUS_TEXTS=(text-kjv.txt mail-spamassassin-1.mbox html-bashref.html
    text-devils-dictionary.txt text-debian-faq.txt)
DOC_TEXTS=(bash/NEWS.gz coreutils/NEWS.gz tar/NEWS.gz gzip/NEWS.gz grep/NEWS.gz
    sed/NEWS.gz findutils/NEWS.gz diffutils/NEWS.gz libc6/NEWS.gz
    e2fsprogs/NEWS.gz dpkg/changelog.gz)

read_source() {
    case $1 in *.gz) gzip -dc -- "$1" ;; *) cat -- "$1" ;; esac
}

gather_sources() {
    local need=$1 have=0 n=0 path sum out candidates=()
    declare -A seen=()
    for path in "${CORPUS_TEXTS[@]}"; do
        if [[ -r $CORPUS/$path ]]; then candidates+=("$CORPUS/$path")
        else bench_log "note: $CORPUS/$path not found; using other texts"; fi
    done
    for path in "${DOC_TEXTS[@]}"; do
        [[ -r /usr/share/doc/$path ]] && candidates+=("/usr/share/doc/$path")
    done
    while IFS= read -r path; do candidates+=("$path"); done \
        < <(find /usr/share/doc -name 'changelog.gz' -size +20k 2>/dev/null | LC_ALL=C sort)
    for path in "${candidates[@]}"; do
        ((have < need)) || break
        out=$INPUTS/src-$(printf '%03d' "$n")
        read_source "$path" >"$out" 2>/dev/null || { rm -f -- "$out"; continue; }
        sum=$(md5sum <"$out" | cut -d' ' -f1)
        if [[ -n ${seen[$sum]:-} || ! -s $out ]]; then rm -f -- "$out"; continue; fi
        seen[$sum]=1
        printf '%s\t%s\n' "$out" "$path" >>"$INPUTS/sources.tsv"
        have=$((have + $(file_size "$out")))
        n=$((n + 1))
    done
    ((have >= need)) || bench_die "only $have bytes of English text found, $need needed"
    SOURCE_TOTAL=$have
}

# make_input SIZE OUT: the same share of every source, taken from its start,
# concatenated and cut to SIZE bytes, so that every size holds the same mix.
make_input() {
    local size=$1 out=$2 src len
    : >"$out"
    while IFS=$'\t' read -r src _; do
        len=$(file_size "$src")
        head -c "$(((size * len + SOURCE_TOTAL - 1) / SOURCE_TOTAL))" -- "$src" >>"$out"
    done <"$INPUTS/sources.tsv"
    truncate -s "$size" -- "$out"
}

MAX_MIB=0
for s in $SIZES; do ((s > MAX_MIB)) && MAX_MIB=$s; done
# The mix is made for at least 8 MiB, so that smaller runs use the same mix.
((MAX_MIB >= 8)) || MAX_MIB=8
gather_sources $((MAX_MIB * 1048576))
bench_log "sources: $(wc -l <"$INPUTS/sources.tsv") texts, $SOURCE_TOTAL bytes"

printf 'mib\tbytes\ttool\tcompressed\tcompress_ms\tcompress_rss_kb\textract_ms\textract_rss_kb\tcheck\tcompress_cpu_ms\textract_cpu_ms\n' \
    >"$OUTDIR/scaling.tsv"
for s in $SIZES; do
    input=$INPUTS/mixed-english-${s}MiB.txt
    make_input $((s * 1048576)) "$input"
    for tool in zerva xz; do
        bench_log "$s MiB: $(tool_label "$tool") ..."
        measure_tool "$tool" "$input"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" "$(file_size "$input")" "$(tool_label "$tool")" \
            "$M_CSIZE" "$M_CMS" "$M_CKB" "$M_DMS" "$M_DKB" "$M_CHECK" "$M_CCPU" "$M_DCPU" >>"$OUTDIR/scaling.tsv"
    done
    rm -f -- "$input"
done

sources_list() {
    local path
    while IFS=$'\t' read -r _ path; do
        case $path in "$CORPUS"/*) path=corpus/${path#"$CORPUS"/} ;; esac
        printf '%s, ' "$path"
    done <"$INPUTS/sources.tsv" | sed 's/, $//'
}

render_markdown() {
    awk -F'\t' -v level="$LEVEL" -v when="$(date '+%Y-%m-%d %H:%M')" -v machine="$(machine_line)" \
        -v rev="$ZERVA_REV" -v sources="$(sources_list)" -v total="$SOURCE_TOTAL" -v repeat="$REPEAT" '
    function secs(ms) { return ms == "-" ? "-" : sprintf("%.2f", ms / 1000) }
    function speed(bytes, ms) { return ms > 0 ? sprintf(bytes / 1e3 / ms < 1 ? "%.3f" : "%.2f", bytes / 1e3 / ms) : "-" }
    function per(ms, mib) { return ms == "-" ? "-" : sprintf("%.2f", ms / 1000 / mib) }
    function mib(kb) { return kb == "-" ? "-" : sprintf("%.1f", kb / 1024) }
    function grow(v, base) { return (v == "-" || base + 0 <= 0) ? "-" : sprintf("%.2f", v / base) }
    NR == 1 { next }
    { rows[n++] = $0; if (!($3 in base)) { base[$3] = $5; mbase[$3] = $6; sbase[$3] = $1 } }
    END {
        print "# zerva scaling, level " level
        print ""
        print when "; " machine "; zerva " rev "."
        print ""
        print "Input: one mix of English texts, the same share of each source at every size, cut to size"
        print "(" total " bytes of sources: " sources ")."
        print ""
        print "| Input | Tool | Compressed | bpb | Compress s | s per MiB | MB/s | Extract s | s per MiB | Peak MiB (c/x) | CPU s (c/x) | Time x | Memory x | Check |"
        print "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
        for (i = 0; i < n; i++) {
            split(rows[i], r, "\t")
            t = r[3]
            bpb = r[4] == "-" ? "-" : sprintf("%.3f", r[4] * 8 / r[2])
            printf "| %d MiB | %s | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s / %s | %s | %s | %s |\n",
                r[1], t, r[4], bpb, secs(r[5]), per(r[5], r[1]), speed(r[2], r[5]), secs(r[7]),
                per(r[7], r[1]), mib(r[6]), mib(r[8]), secs(r[10]), secs(r[11]),
                grow(r[5], base[t]), grow(r[6], mbase[t]),
                r[9] == "ok" ? "ok" : "**" r[9] "**"
        }
        print ""
        print "\"Time x\" and \"Memory x\" compare compression time and peak memory with the same tool on"
        print "the smallest input (" sbase[t] " MiB): with time growing in step with the input, Time x follows"
        print "the size ratio and s per MiB stays flat. MB/s counts 10^6 bytes of input per second."
        print "Times are wall clock" (repeat > 1 ? ", each the fastest of " repeat " runs" : "") \
            "; CPU s is user + system time, far below the wall time only on a busy machine."
    }' "$OUTDIR/scaling.tsv"
}

render_markdown >"$OUTDIR/scaling.md"
cat "$OUTDIR/scaling.md"
bench_log "results in $OUTDIR (scaling.md, scaling.tsv)"
if ! all_rows_ok "$OUTDIR/scaling.tsv"; then
    bench_log "!!! some runs FAILED or did not extract identically; see the table"
    exit 1
fi

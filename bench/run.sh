#!/usr/bin/env bash
# Benchmarks zerva against xz -9e, bzip2 -9, zstd -19 and 7-Zip's PPMd on the
# given files: size, bits per byte, compression and extraction time and peak
# memory, each extraction checked with cmp. Writes a Markdown table and a PNG.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/run.sh [-l LEVEL] [-o OUTDIR] [-t TOOLS] [-n REPEAT] [-a] FILES...
       bench/run.sh -R OUTDIR
  -l LEVEL   zerva level 0..9 (default 4)
  -o OUTDIR  where results.md, results.tsv and plot.png go
             (default ./zerva-bench-DATE-TIME)
  -t TOOLS   comma-separated subset of: zerva,xz,bzip2,zstd,ppmd (default all)
  -n REPEAT  run each compression and extraction REPEAT times, keep the
             fastest (default 1; more steadies the times on a busy machine)
  -a         also put all FILES into one archive (zerva and 7z take the
             files, xz, bzip2 and zstd a tar of them)
  -R OUTDIR  measure nothing: redraw results.md and plot.png of an earlier run
             from its results.tsv and run-info.sh
The zerva binary is $ZERVA, or build/zerva under the repository root (built
when absent). Prints the Markdown table on standard output as well.
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LEVEL=4
OUTDIR=
TOOLS=zerva,xz,bzip2,zstd,ppmd
REDRAW=
REPEAT=1
TOGETHER=
while getopts 'l:o:t:n:aR:h' opt; do
    case $opt in
        l) LEVEL=$OPTARG ;;
        o) OUTDIR=$OPTARG ;;
        t) TOOLS=$OPTARG ;;
        n) REPEAT=$OPTARG ;;
        a) TOGETHER=1 ;;
        R) REDRAW=$OPTARG ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

# bench_one TOOL FILE: measures one tool on one file, appends a results row.
bench_one() {
    local tool=$1 file=$2
    measure_tool "$tool" "$file"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(basename -- "$file")" "$(file_size "$file")" \
        "$(tool_label "$tool")" "$M_CSIZE" "$M_CMS" "$M_CKB" "$M_DMS" "$M_DKB" "$M_CHECK" "$M_CCPU" "$M_DCPU" \
        >>"$OUTDIR/results.tsv"
}

# Measures every tool on every file, writing run-info.sh (what ran where and
# when, read back by the report) and results.tsv.
measure_all() {
    (($#)) || { usage >&2; exit 2; }
    [[ $LEVEL =~ ^[0-9]$ ]] || bench_die "level must be a digit 0..9, not '$LEVEL'"
    [[ $REPEAT =~ ^[1-9][0-9]*$ ]] || bench_die "repeat count must be 1 or more, not '$REPEAT'"
    IFS=, read -r -a TOOL_LIST <<<"$TOOLS"
    local tool file
    for tool in "${TOOL_LIST[@]}"; do
        case $tool in zerva | xz | bzip2 | zstd | ppmd) ;; *) bench_die "unknown tool '$tool'" ;; esac
    done
    for file in "$@"; do
        [[ -f $file && -r $file ]] || bench_die "not a readable file: $file"
    done
    if [[ -n $TOGETHER ]] && [[ -n $(for file in "$@"; do basename -- "$file"; done | sort | uniq -d) ]]; then
        bench_die "-a needs files with different names"
    fi

    ensure_peer_tools gnuplot:gnuplot-nox
    ZERVA_REV=
    if [[ " ${TOOL_LIST[*]} " == *" zerva "* ]]; then
        locate_zerva
        ZERVA_REV=${ZERVA_REVISION:-$(zerva_revision)}
    fi
    OUTDIR=${OUTDIR:-$PWD/zerva-bench-$(date +%Y%m%d-%H%M%S)}
    mkdir -p "$OUTDIR"
    OUTDIR=$(cd "$OUTDIR" && pwd)
    {
        printf 'LEVEL=%q\n' "$LEVEL"
        printf 'REPEAT=%q\n' "$REPEAT"
        printf 'RUN_WHEN=%q\n' "$(date '+%Y-%m-%d %H:%M')"
        printf 'RUN_MACHINE=%q\n' "$(machine_line)"
        printf 'RUN_VERSIONS=%q\n' "$(version_line)"
    } >"$OUTDIR/run-info.sh"

    trap cleanup_scratch EXIT
    trap 'exit 130' INT TERM
    printf 'file\tbytes\ttool\tcompressed\tcompress_ms\tcompress_rss_kb\textract_ms\textract_rss_kb\tcheck\tcompress_cpu_ms\textract_cpu_ms\n' \
        >"$OUTDIR/results.tsv"
    for file in "$@"; do
        for tool in "${TOOL_LIST[@]}"; do
            bench_log "$(basename -- "$file"): $(tool_label "$tool") ..."
            bench_one "$tool" "$file"
        done
    done
    rm -f -- "$OUTDIR/together.tsv"
    [[ -n $TOGETHER ]] || return 0
    head -n 1 "$OUTDIR/results.tsv" >"$OUTDIR/together.tsv"
    local total=0
    for file in "$@"; do total=$((total + $(file_size "$file"))); done
    for tool in "${TOOL_LIST[@]}"; do
        bench_log "all $# files in one archive: $(tool_label "$tool") ..."
        measure_tool "$tool" "$@"
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "all $# files" "$total" \
            "$(tool_label "$tool")" "$M_CSIZE" "$M_CMS" "$M_CKB" "$M_DMS" "$M_DKB" "$M_CHECK" "$M_CCPU" "$M_DCPU" \
            >>"$OUTDIR/together.tsv"
    done
}

# ---- Markdown report -------------------------------------------------------

version_line() {
    local v=()
    [[ -n $ZERVA_REV ]] && v+=("zerva $ZERVA_REV")
    v+=("$(xz --version | head -n 1)")
    v+=("bzip2 $(bzip2 --help 2>&1 | sed -n 's/.*Version \([^,]*\),.*/\1/p' | head -n 1)")
    v+=("zstd $(zstd --version | sed -n 's/.* v\([0-9.]*\).*/\1/p')")
    v+=("$("$SEVENZIP" 2>/dev/null | grep -m 1 -o '7-Zip[^:]*' | sed 's/ *$//')")
    local IFS=';' joined
    joined="${v[*]}"
    echo "${joined//;/; }"
}

render_markdown() {
    awk -F'\t' -v level="$LEVEL" -v when="$RUN_WHEN" -v repeat="${REPEAT:-1}" \
        -v machine="$RUN_MACHINE" -v versions="$RUN_VERSIONS" '
    function mb(b) { return sprintf("%.2f", b / 1e6) }
    function secs(ms) { return sprintf("%.2f", ms / 1000) }
    function ratio(ms, ref) { return ref > 0 ? sprintf("%.2f", ms / ref) : "-" }
    function speed(bytes, ms) { return ms > 0 ? sprintf(bytes / 1e3 / ms < 1 ? "%.3f" : "%.2f", bytes / 1e3 / ms) : "-" }
    function mib(kb) { return sprintf("%.1f", kb / 1024) }
    function bpb(c, b) { return b > 0 ? sprintf("%.3f", c * 8 / b) : "-" }
    NR == 1 { next }
    {
        f = $1; t = $3
        if (!(f in fbytes)) { files[nf++] = f; fbytes[f] = $2 }
        if (!(t in seen)) { tools[nt++] = t; seen[t] = 1 }
        csize[f, t] = $4; cms[f, t] = $5; ckb[f, t] = $6
        dms[f, t] = $7; dkb[f, t] = $8; check[f, t] = $9
        ccpu[f, t] = $10; dcpu[f, t] = $11
        if ($9 != "ok") bad[nbad++] = t " on " f ": " $9
        if (t ~ /^xz/) xzms[f] = $5
    }
    END {
        print "# zerva benchmark, level " level
        print ""
        print when "; " machine "."
        print ""
        print "Tools: " versions "."
        print ""
        for (i = 0; i < nbad; i++) print "> **!!! " bad[i] "**"
        if (nbad) print ""
        # bits per byte, file by tool
        print "## Bits per byte"
        print ""
        line = "| File | Bytes |"; sep = "|---|---:|"
        for (j = 0; j < nt; j++) { line = line " " tools[j] " |"; sep = sep "---:|" }
        print line; print sep
        for (i = 0; i < nf; i++) {
            f = files[i]; best = ""
            for (j = 0; j < nt; j++) {
                t = tools[j]
                if (check[f, t] == "ok" && (best == "" || csize[f, t] + 0 < best + 0)) best = csize[f, t]
            }
            line = "| " f " | " fbytes[f] " |"
            for (j = 0; j < nt; j++) {
                t = tools[j]
                if (check[f, t] ~ /^MISMATCH/) cell = "**MISMATCH**"
                else if (check[f, t] != "ok") cell = "**FAILED**"
                else if (csize[f, t] == best) cell = "**" bpb(csize[f, t], fbytes[f]) "**"
                else cell = bpb(csize[f, t], fbytes[f])
                line = line " " cell " |"
            }
            print line
        }
        total = 0
        for (i = 0; i < nf; i++) total += fbytes[files[i]]
        line = "| **all files** | " total " |"
        for (j = 0; j < nt; j++) {
            t = tools[j]; sum = 0; ok = 1
            for (i = 0; i < nf; i++) { sum += csize[files[i], t]; if (check[files[i], t] != "ok") ok = 0 }
            line = line " " (ok ? "**" bpb(sum, total) "**" : "**FAILED**") " |"
        }
        print line
        print ""
        print "Best per file in bold. Bits per byte = 8 x compressed size / original size."
        print ""
        # totals per tool
        print "## Totals over all files"
        print ""
        print "| Tool | Compressed | bpb | Compress s | x xz | MB/s | Extract s | x xz | MB/s | Peak MiB (c/x) | CPU s (c/x) | Check |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
        xztotal = 0
        for (i = 0; i < nf; i++) xztotal += xzms[files[i]]
        for (j = 0; j < nt; j++) {
            t = tools[j]; sum = 0; c = 0; d = 0; mc = 0; md = 0; nok = 0; uc = 0; ud = 0; nocpu = 0
            for (i = 0; i < nf; i++) {
                f = files[i]
                if (check[f, t] == "ok") nok++
                sum += csize[f, t]; c += cms[f, t]; d += dms[f, t]
                if (ccpu[f, t] == "") nocpu = 1
                uc += ccpu[f, t]; ud += dcpu[f, t]
                if (ckb[f, t] + 0 > mc) mc = ckb[f, t] + 0
                if (dkb[f, t] + 0 > md) md = dkb[f, t] + 0
            }
            if (nok < nf) {
                printf "| %s | - | - | - | - | - | - | - | - | - | - | **%d of %d FAILED** |\n", t, nf - nok, nf
                continue
            }
            cpu = nocpu ? "-" : secs(uc) " / " secs(ud)
            printf "| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s | %s |\n", t, sum, bpb(sum, total),
                secs(c), ratio(c, xztotal), speed(total, c), secs(d), ratio(d, xztotal), speed(total, d),
                mib(mc), mib(md), cpu, "all ok"
        }
        print ""
        print "Times are wall-clock sums over the files, run one after another" \
            (repeat > 1 ? " (each the fastest of " repeat " runs)" : "") "; \"x xz\" divides by the"
        print "sum of xz -9e compression times. MB/s counts 10^6 bytes of original data per second."
        print "Peak memory is the largest maximum resident set size of any one run. CPU s is user +"
        print "system time; far less than the wall time means that the machine was busy."
        print ""
        # every measurement
        print "## Every file"
        print ""
        print "| File | Tool | Compressed | bpb | Compress s | x xz | Extract s | x xz | Peak MiB (c/x) | Check |"
        print "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"
        for (i = 0; i < nf; i++) {
            f = files[i]
            for (j = 0; j < nt; j++) {
                t = tools[j]
                if (check[f, t] != "ok" && csize[f, t] == "-") {
                    printf "| %s | %s | - | - | - | - | - | - | - | **%s** |\n", f, t, check[f, t]
                    continue
                }
                printf "| %s | %s | %d | %s | %s | %s | %s | %s | %s / %s | %s |\n", f, t, csize[f, t],
                    bpb(csize[f, t], fbytes[f]), secs(cms[f, t]), ratio(cms[f, t], xzms[f]),
                    secs(dms[f, t]), ratio(dms[f, t], xzms[f]), mib(ckb[f, t]), mib(dkb[f, t]),
                    (check[f, t] == "ok" ? "ok" : "**" check[f, t] "**")
            }
        }
    }' "$OUTDIR/results.tsv"
}

# The section for -a: every tool's one archive of all the files, beside the
# sum of its separate archives.
render_together() {
    awk -F'\t' -v repeat="${REPEAT:-1}" '
    function secs(ms) { return sprintf("%.2f", ms / 1000) }
    function ratio(ms, ref) { return ref > 0 ? sprintf("%.2f", ms / ref) : "-" }
    function speed(bytes, ms) { return ms > 0 ? sprintf(bytes / 1e3 / ms < 1 ? "%.3f" : "%.2f", bytes / 1e3 / ms) : "-" }
    function mib(kb) { return sprintf("%.1f", kb / 1024) }
    FNR == 1 { next }
    FILENAME ~ /results.tsv$/ { separate[$3] += $4; next }
    { rows[n++] = $0; if ($3 ~ /^xz/) xzms = $5 }
    END {
        if (!n) exit
        split(rows[0], r, "\t")
        print ""
        print "## All " r[2] " bytes in one archive"
        print ""
        print "zerva and 7z archive the files themselves; xz, bzip2 and zstd compress a tar of them."
        print ""
        print "| Tool | Compressed | bpb | vs separate files | Compress s | x xz | MB/s | Extract s | x xz | MB/s | Peak MiB (c/x) | CPU s (c/x) | Check |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
        for (i = 0; i < n; i++) {
            split(rows[i], r, "\t")
            if (r[9] != "ok" && r[4] == "-") {
                printf "| %s | - | - | - | - | - | - | - | - | - | - | - | **%s** |\n", r[3], r[9]
                continue
            }
            vs = separate[r[3]] > 0 ? sprintf("%+.1f%%", (r[4] / separate[r[3]] - 1) * 100) : "-"
            printf "| %s | %d | %.3f | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s / %s | %s |\n",
                r[3], r[4], r[4] * 8 / r[2], vs, secs(r[5]), ratio(r[5], xzms), speed(r[2], r[5]),
                secs(r[7]), ratio(r[7], xzms), speed(r[2], r[7]), mib(r[6]), mib(r[8]),
                secs(r[10]), secs(r[11]), r[9] == "ok" ? "ok" : "**" r[9] "**"
        }
        print ""
        print "\"vs separate files\" compares the one archive with the sum of the separate archives above;"
        print "\"x xz\" divides by xz -9e\047s time on the tar."
    }' "$OUTDIR/results.tsv" "$OUTDIR/together.tsv"
}

# ---- plot ------------------------------------------------------------------

# Writes one gnuplot data block per tool (per-file points) and one line per
# tool with its totals, then draws them.
render_plot() {
    awk -F'\t' -v pts="$OUTDIR/plot-files.dat" -v tot="$OUTDIR/plot-totals.dat" '
    NR == 1 { next }
    $9 != "ok" || $5 <= 0 { next }
    {
        if (!($3 in seen)) { tools[nt++] = $3; seen[$3] = 1 }
        n[$3]++; row[$3, n[$3]] = sprintf("%.6g %.6g \"%s\"", $2 / 1e3 / $5, $4 * 8 / $2, $1)
        bytes[$3] += $2; comp[$3] += $4; ms[$3] += $5
    }
    END {
        for (j = 0; j < nt; j++) {
            t = tools[j]
            if (j) print "\n" > pts
            print "\"" t "\"" > pts
            for (i = 1; i <= n[t]; i++) print row[t, i] > pts
            # label beside its square: xz below it, the others above, so
            # that xz and zstd (usually close together) stay readable
            x = bytes[t] / 1e3 / ms[t]; y = comp[t] * 8 / bytes[t]
            printf "%.6g %.6g \"%s\" %.6g %.6g\n", x, y, t, x * 1.12, y + (t ~ /^xz/ ? -0.28 : 0.22) > tot
        }
    }' "$OUTDIR/results.tsv"
    [[ -s $OUTDIR/plot-totals.dat ]] || { bench_log "nothing to plot"; return 0; }
    # one archive of all files (-a): x, y, label and the tool's index among the totals
    local together=
    if [[ -f $OUTDIR/together.tsv ]]; then
        together=$OUTDIR/plot-together.dat
        awk -F'\t' '
        FILENAME ~ /totals/ { split($0, q, "\""); idx[q[2]] = FNR - 1; next }
        FNR == 1 || $9 != "ok" || $5 <= 0 || !($3 in idx) { next }
        { printf "%.6g %.6g \"%s\" %d\n", $2 / 1e3 / $5, $4 * 8 / $2, $3, idx[$3] }' \
            "$OUTDIR/plot-totals.dat" "$OUTDIR/together.tsv" >"$together"
    fi
    local colors
    colors=$(awk -F'"' '
        BEGIN { c["zerva"] = "#d62728"; c["xz"] = "#1f77b4"; c["bzip2"] = "#2ca02c"
                c["zstd"] = "#9467bd"; c["7z"] = "#ff7f0e" }
        { t = $2; sub(/ .*/, "", t); printf "%s ", (t in c) ? c[t] : "#000000" }' "$OUTDIR/plot-totals.dat")
    gnuplot -e "files='$OUTDIR/plot-files.dat'; totals='$OUTDIR/plot-totals.dat'" \
        -e "colors='$colors'; together='$together'" \
        -e "outfile='$OUTDIR/plot.png'; ntools=$(wc -l <"$OUTDIR/plot-totals.dat")" \
        -e "plottitle='zerva -$LEVEL beside xz, bzip2, zstd and PPMd'" \
        "$BENCH_DIR/plot.gnuplot" || bench_log "gnuplot failed; no plot written"
}

if [[ -n $REDRAW ]]; then
    (($# == 0)) || { usage >&2; exit 2; }
    OUTDIR=$(cd "$REDRAW" && pwd)
    [[ -f $OUTDIR/results.tsv && -f $OUTDIR/run-info.sh ]] ||
        bench_die "$OUTDIR has no results.tsv and run-info.sh to redraw"
    source "$OUTDIR/run-info.sh"
    ensure_commands gnuplot:gnuplot-nox
else
    measure_all "$@"
    source "$OUTDIR/run-info.sh"
fi
{
    render_markdown
    [[ ! -f $OUTDIR/together.tsv ]] || render_together
    printf '\n![bits per byte against compression speed](plot.png)\n'
} >"$OUTDIR/results.md"
render_plot
cat "$OUTDIR/results.md"
bench_log "results in $OUTDIR (results.md, results.tsv, plot.png)"
if ! all_rows_ok "$OUTDIR/results.tsv" || { [[ -f $OUTDIR/together.tsv ]] && ! all_rows_ok "$OUTDIR/together.tsv"; }; then
    bench_log "!!! some runs FAILED or did not extract identically; see the table"
    exit 1
fi

#!/usr/bin/env bash
# zerva on a tree of real system files: man pages and documentation (mostly
# gzipped), the Python library, wheels and .jar files, PDF and PNG files and
# programs, taken in name order up to a size from what every Debian machine
# with the build's packages has. Measures zerva -1 and -4 with -T 8, with the
# inflate filter and without it (--no-extensions), beside tar | xz -9e, tar |
# zstd -19 -T8 and 7-Zip; counts the .gz bytes whose deflate stream zerva
# made again, the filter's share of the CPU time (perf), and what the text
# transform makes of the same man pages and change logs once inflated.
# Every extraction is checked with diff -r. Writes results.md and results.tsv.
# With -D the tree leaves out the files that hold deflate streams, so that
# copies and segmented members are measured where the filter takes nothing.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/tree.sh [-s MIB] [-o OUTDIR] [-t RUNS] [-p PERF] [-g KIB] [-D] [-k]
  -s MIB     size of the tree in MiB (default 80; at least 64 for the report)
  -o OUTDIR  where results.md and results.tsv go (default ./zerva-tree-DATE)
  -t RUNS    comma-separated subset of: z1T8,z4T8,z1T8off,z4T8off,xzT1,xzT8,zstdT8,7zLZMA2,7zPPMd,
             and z1, z4, z1off, z4off (one stream, no -T) (default all of the first line;
             with -D: z4,z4T8,xzT1)
  -p PERF    levels whose -T 8 compression is profiled with perf, e.g. 1,4 (default 1,4;
             "none" for none)
  -g KIB     .gz bytes of the sample inflated for the text transform (default 1024; 0 for none)
  -D         the same tree without the files that hold deflate streams (*.gz, *.whl, *.jar,
             *.zip, *.pdf, *.png, *.odt, *.docx, *.epub); no .gz count, profile or sample
  -k         keep the tree and the archives (in OUTDIR/work)
The zerva binary is $ZERVA, or build/zerva under the repository root.
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

SIZE_MIB=80
OUTDIR=
RUNS=
PERF_LEVELS=1,4
SAMPLE_KIB=1024
NO_DEFLATE=
KEEP=
while getopts 's:o:t:p:g:Dkh' opt; do
    case $opt in
        s) SIZE_MIB=$OPTARG ;;
        o) OUTDIR=$OPTARG ;;
        t) RUNS=$OPTARG ;;
        p) PERF_LEVELS=$OPTARG ;;
        g) SAMPLE_KIB=$OPTARG ;;
        D) NO_DEFLATE=1 ;;
        k) KEEP=1 ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
[[ $PERF_LEVELS != none ]] || PERF_LEVELS=
if [[ -n $NO_DEFLATE ]]; then
    PERF_LEVELS=''
    SAMPLE_KIB=0
    RUNS=${RUNS:-z4,z4T8,xzT1}
fi
RUNS=${RUNS:-z1T8,z4T8,z1T8off,z4T8off,xzT1,xzT8,zstdT8,7zLZMA2,7zPPMd}

ensure_peer_tools diff:diffutils sha1sum:coreutils zcat:gzip
[[ -z $PERF_LEVELS ]] || ensure_commands perf:linux-perf
locate_zerva
OUTDIR=${OUTDIR:-./zerva-tree-$(date +%Y%m%d-%H%M)}
mkdir -p "$OUTDIR"
OUTDIR=$(cd "$OUTDIR" && pwd)
WORK=$OUTDIR/work
rm -rf "$WORK" && mkdir -p "$WORK/runs"
[[ -n $KEEP ]] || trap 'rm -rf "$WORK"' EXIT

# ---- the tree ---------------------------------------------------------------
# Shares of the size, in per cent; the programs of /usr/bin fill the rest.
SHARE_MAN=20 SHARE_DOC=20 SHARE_PYTHON=20 SHARE_ZIP=8 SHARE_PDF=3 SHARE_PNG=6
KINDS=()
declare -A KIND_BYTES KIND_FILES KIND_FROM

# The names of the files that hold deflate streams, which -D leaves out.
DEFLATE_NAMES='\.(gz|whl|jar|zip|pdf|png|odt|docx|epub)$'
DROPPED_FILES=0 DROPPED_BYTES=0

# kind NAME FROM BUDGET FIND_ARGS...: picks files into WORK/NAME.list; with
# -D the picked files of deflate names are then dropped from the list (the
# tree is the same tree without them).
kind() {
    local name=$1 from=$2 budget=$3 list=$WORK/$1.list
    shift 3
    pick_files "$budget" "$@" >"$list"
    TAKEN=$((TAKEN + PICKED))
    [[ -z $NO_DEFLATE ]] || drop_deflate_files "$list"
    KINDS+=("$name")
    KIND_FROM[$name]=$from
    KIND_BYTES[$name]=$(list_bytes "$list")
    KIND_FILES[$name]=$(tr -cd '\0' <"$list" | wc -c)
}

list_bytes() {
    xargs -0 -r stat -c %s <"$1" | awk '{ s += $1 } END { print s + 0 }'
}

drop_deflate_files() {
    local list=$1 kept=$1.kept dropped=$1.dropped
    tr '\0' '\n' <"$list" | grep -Ei "$DEFLATE_NAMES" | tr '\n' '\0' >"$dropped" || true
    tr '\0' '\n' <"$list" | grep -Eiv "$DEFLATE_NAMES" | tr '\n' '\0' >"$kept" || true
    DROPPED_FILES=$((DROPPED_FILES + $(tr -cd '\0' <"$dropped" | wc -c)))
    DROPPED_BYTES=$((DROPPED_BYTES + $(list_bytes "$dropped")))
    mv -f "$kept" "$list" && rm -f "$dropped"
}

build_tree() {
    local want=$((SIZE_MIB * 1048576)) corpus=$REPO_ROOT/../shared/corpus name
    local python=(/usr/lib/python3.[0-9]*)
    local zips=(/usr/share/python-wheels /usr/share/java /usr/share/maven-repo)
    TAKEN=0
    kind man /usr/share/man "$((want * SHARE_MAN / 100))" /usr/share/man
    kind doc /usr/share/doc "$((want * SHARE_DOC / 100))" /usr/share/doc
    kind python "${python[*]} (no __pycache__)" "$((want * SHARE_PYTHON / 100))" "${python[@]}" \
        -name __pycache__ -prune -o
    kind zip "wheels and .jar files under ${zips[*]}" "$((want * SHARE_ZIP / 100))" "${zips[@]}" \
        \( -name '*.whl' -o -name '*.jar' \)
    local pdfs=(/usr/share)
    [[ ! -d $corpus ]] || pdfs=("$(cd "$corpus" && pwd)" /usr/share)
    kind pdf "PDF files of ${pdfs[*]}" "$((want * SHARE_PDF / 100))" "${pdfs[@]}" -name '*.pdf'
    kind png "PNG files of /usr/share (not under doc and man)" "$((want * SHARE_PNG / 100))" \
        /usr/share \( -path /usr/share/doc -o -path /usr/share/man \) -prune -o -name '*.png'
    kind bin /usr/bin "$((want > TAKEN ? want - TAKEN : 0))" /usr/bin
    for name in "${KINDS[@]}"; do copy_listed "$WORK/$name.list" "$WORK/tree"; done
    read -r TREE_FILES TREE_BYTES TREE_GZ TREE_GZ_BYTES TREE_DUPS TREE_DUP_BYTES < <(tree_composition "$WORK/tree")
    ((TREE_BYTES >= 64 * 1048576)) || bench_log "note: the tree is only $((TREE_BYTES / 1048576)) MiB"
}

composition_table() {
    local name gz
    echo "| kind | from | files | bytes | of which .gz files | .gz bytes |"
    echo "|---|---|---:|---:|---:|---:|"
    for name in "${KINDS[@]}"; do
        read -r gz gzb < <(tr '\0' '\n' <"$WORK/$name.list" | grep '\.gz$' | tr '\n' '\0' |
            xargs -0 -r stat -c %s | awk '{ n++; s += $1 } END { print n + 0, s + 0 }')
        printf '| %s | %s | %d | %d | %d | %d |\n' "$name" "${KIND_FROM[$name]}" "${KIND_FILES[$name]}" \
            "${KIND_BYTES[$name]}" "$gz" "$gzb"
    done
    printf '| all | | %d | %d | %d | %d |\n' "$TREE_FILES" "$TREE_BYTES" "$TREE_GZ" "$TREE_GZ_BYTES"
}

# ---- the .gz files the inflate filter takes -----------------------------------
# Segmented creation (-T N) prints no filter in its file lines, and the
# filter type of a file is inside the coded body, so the count comes from
# single-stream runs of zerva -1 over the tree's .gz files (eight at once,
# the files dealt in turn), whose file lines name the filter: "(inflate)".
# The filter is chosen per file, by its bytes alone, in the same way for a
# segmented archive. Sets INFLATED_FILES, INFLATED_BYTES.
count_inflated() {
    local dir=$WORK/gzcount part pids=()
    mkdir -p "$dir"
    local i=0 path
    while IFS= read -r -d '' path; do
        printf '%s\0' "$path" >>"$dir/part$((i % 8))"
        i=$((i + 1))
    done < <(cd "$WORK" && find tree -type f -name '*.gz' -print0 | LC_ALL=C sort -z)
    for part in "$dir"/part[0-7]; do
        (cd "$WORK" && "$ZERVA" -1 --null "$part.zrv" <"$part" >"$part.lines" 2>"$part.err") &
        pids+=($!)
    done
    for part in "${pids[@]}"; do wait "$part" || bench_log "!!! a zerva -1 run over .gz files failed"; done
    read -r INFLATED_FILES INFLATED_BYTES < <(cat "$dir"/part*.lines |
        awk -F'\t' '/\(inflate\)/ { n++; s += $1 } END { print n + 0, s + 0 }')
    REPRODUCE_LINE=
    local bench_tool
    bench_tool=$(dirname "$ZERVA")/bench/deflate_bench
    if [[ -x $bench_tool ]]; then
        REPRODUCE_LINE=$( (cd "$WORK" && find tree -type f -name '*.gz' | LC_ALL=C sort | "$bench_tool" reproduce) 2>&1 |
            cat)
    fi
    rm -rf "$dir"
}

# ---- the filter's share of the CPU time ---------------------------------------
# perf record (cpu-clock samples of every thread, 199 per second) over
# zerva -L -T 8 creating the tree's archive; the samples are attributed by
# function: those of src/deflate (the program's deflate encoder, the stream
# reproduction search, its inflater and candidate scan), those of
# src/filters/inflate_filter.cpp, and those in the system's zlib (which the
# filter inflates with). The functions come from the object files (gcc-nm)
# of the build beside $ZERVA; a function inlined into another counts for
# the one it was inlined into.
symbols_of() {
    local objects=("$@")
    gcc-nm -C --defined-only "${objects[@]}" 2>/dev/null | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}

profile_level() {
    local level=$1 dir=$WORK/perf$1 build
    build=$(dirname "$ZERVA")
    mkdir -p "$dir"
    symbols_of "$build"/CMakeFiles/zerva_deflate.dir/src/deflate/*.o >"$dir/deflate.syms"
    symbols_of "$build"/CMakeFiles/zerva_filters.dir/src/filters/inflate_filter.cpp.o >"$dir/filter.syms"
    (cd "$WORK" && perf record -q -F 199 -e cpu-clock -o "$dir/perf.data" -- \
        "$ZERVA" "-$level" -T 8 "$dir/a.zrv" tree >/dev/null 2>"$dir/err") ||
        { bench_log "!!! perf record of level $level failed"; return 0; }
    perf report -i "$dir/perf.data" --stdio --no-children --sort dso,sym -q 2>/dev/null |
        awk -v deflate="$dir/deflate.syms" -v filter="$dir/filter.syms" -v level="$level" '
            function base(s) {
                gsub(/\(anonymous namespace\)/, "{anon}", s)
                sub(/ \[clone .*$/, "", s); sub(/\(.*$/, "", s)
                sub(/\.(constprop|isra|lto_priv|part|cold)[.0-9]*.*$/, "", s)
                return s
            }
            BEGIN {
                while ((getline s < deflate) > 0) d[base(s)] = 1
                while ((getline s < filter) > 0) f[base(s)] = 1
            }
            /%/ {
                pct = $1; sub(/%/, "", pct); dso = $2
                sym = $0; sub(/^[^\]]*\] /, "", sym); sym = base(sym)
                total += pct
                if (dso ~ /^libz\.so/) z += pct
                else if (sym in f) fi += pct
                else if (sym in d) de += pct
            }
            END { printf "%s\t%.1f\t%.1f\t%.1f\t%.1f\n", level, de, fi, z, de + fi + z }' >>"$OUTDIR/perf.tsv"
    rm -rf "$dir"
}

# ---- the text transform on inflated text ---------------------------------------
# A sample of the tree's .gz files (every k-th in name order, up to
# SAMPLE_KIB of .gz bytes), archived at level 4 in one stream three ways: as
# they are with --no-extensions; as they are with the inflate filter; and
# inflated by zcat into plain files, which zerva's filter choice gives the
# text transform (types 3 and 4) where it helps. File lines give each file's
# filter and coded size.
text_sample() {
    local dir=$WORK/text budget=$((SAMPLE_KIB * 1024)) step total=0 i=0 path size name
    mkdir -p "$dir/gz" "$dir/plain"
    step=$(((TREE_GZ + 249) / 250))
    ((step > 0)) || step=1
    while IFS= read -r -d '' path; do
        ((i++ % step == 0)) || continue
        size=$(file_size "$WORK/$path")
        name=$(printf '%04d' "$i")-$(basename -- "$path")
        cp -- "$WORK/$path" "$dir/gz/$name"
        zcat -- "$WORK/$path" >"$dir/plain/${name%.gz}" 2>/dev/null || { rm -f "$dir/gz/$name" "$dir/plain/${name%.gz}"; continue; }
        total=$((total + size))
        ((total < budget)) || break
    done < <(cd "$WORK" && find tree -type f -name '*.gz' -print0 | LC_ALL=C sort -z)
    SAMPLE_FILES=$(find "$dir/gz" -type f | wc -l) SAMPLE_BYTES=$total
    SAMPLE_PLAIN=$(find "$dir/plain" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    (cd "$dir" && "$ZERVA" -4 --no-extensions off.zrv gz >off.lines 2>&1 &&
        "$ZERVA" -4 on.zrv gz >on.lines 2>&1 && "$ZERVA" -4 plain.zrv plain >plain.lines 2>&1) ||
        { bench_log "!!! a zerva run of the text sample failed"; return 0; }
    # per file: name without .gz, filter, coded size
    local way
    for way in off on plain; do
        awk -F'\t' 'NF >= 2 && $1 ~ /^[0-9]+$/ {
                name = $2; sub(/: .*$/, "", name); sub(/^(gz|plain)\//, "", name); sub(/\.gz$/, "", name)
                filter = "none"; if (match($2, /\(([a-z0-9+]+)\)/)) filter = substr($2, RSTART + 1, RLENGTH - 2)
                n = split($2, w, " "); coded = w[n]
                print name "\t" filter "\t" coded "\t" $1
            }' "$dir/$way.lines" | LC_ALL=C sort >"$dir/$way.files"
    done
    SAMPLE_SIZES=$(for way in off on plain; do file_size "$dir/$way.zrv"; done | tr '\n' ' ')
    # the files whose stream the filter took, each way; and the filters the plain files got
    LC_ALL=C join -t $'\t' "$dir/on.files" "$dir/plain.files" |
        awk -F'\t' '$2 == "inflate" { n++; on += $3; plain += $6; gz += $4; raw += $7; f[$5]++ }
            END {
                printf "%d\t%d\t%d\t%d\t%d\t", n, gz, raw, on, plain
                for (k in f) printf "%s %d, ", k, f[k]
                printf "\n"
            }' >"$dir/inflated.sum"
    LC_ALL=C join -t $'\t' "$dir/off.files" "$dir/on.files" |
        awk -F'\t' '$5 == "inflate" { off += $3 } END { print off + 0 }' >"$dir/inflated.off"
    read -r -d '' SAMPLE_SUMMARY < <(paste "$dir/inflated.sum" "$dir/inflated.off"; printf '\0') || true
    cut -f2 "$dir/plain.files" | sort | uniq -c | awk '{ printf "%s %d, ", $2, $1 }' >"$dir/plain.filters"
    SAMPLE_PLAIN_FILTERS=$(sed 's/, $//' "$dir/plain.filters")
}

label_of() {
    case $1 in
        xzT1) echo "tar | xz -9e -T1" ;;
        xzT8) echo "tar | xz -9e -T8" ;;
        zstdT8) echo "tar | zstd -19 -T8" ;;
        7zLZMA2) echo "7z a -mx=9 (LZMA2)" ;;
        7zPPMd) echo "7z PPMd o32 mem 256m" ;;
        z[0-9]T*off) local t=${1#*T}; echo "zerva -${1:1:1} -T ${t%off} --no-extensions" ;;
        z[0-9]T*) echo "zerva -${1:1:1} -T ${1#*T}" ;;
        z[0-9]off) echo "zerva -${1:1:1} --no-extensions (one stream)" ;;
        z[0-9]) echo "zerva -${1:1:1} (one stream)" ;;
        *) echo "$1" ;;
    esac
}

report() {
    {
        if [[ -n $NO_DEFLATE ]]; then
            echo "# A tree of system files without deflate streams: copies and segmented members"
        else
            echo "# A tree of system files: zerva -1 and -4 with and without the inflate filter"
        fi
        echo
        echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(machine_line); load before the runs: $LOAD_BEFORE"
        echo "- Tools: $(tools_line)"
        echo "- Tree: $TREE_FILES files, $TREE_BYTES bytes ($((TREE_BYTES / 1048576)) MiB; asked for $SIZE_MIB MiB);" \
            "$TREE_GZ .gz files of $TREE_GZ_BYTES bytes; $TREE_DUPS files ($TREE_DUP_BYTES bytes) repeat the" \
            "content of a file before them in name order (by SHA-1)"
        echo
        composition_table
        echo
        echo "Each kind is its sources' regular files in name order, up to its share of the size (man and"
        echo "doc ${SHARE_MAN}% each, python ${SHARE_PYTHON}%, zip ${SHARE_ZIP}%, pdf ${SHARE_PDF}%, png ${SHARE_PNG}%), files of at most"
        echo "32 MiB; the programs of /usr/bin fill the rest. The tree is a copy by tar (paths kept, under tree/)."
        if [[ -n $NO_DEFLATE ]]; then
            echo
            echo "With -D the same files are picked and then those whose names end in .gz, .whl, .jar, .zip, .pdf,"
            echo ".png, .odt, .docx or .epub are left out ($DROPPED_FILES files, $DROPPED_BYTES bytes), so that the"
            echo "inflate filter has nothing to take."
        fi
        echo
        echo "## Archives"
        echo
        echo "Times are wall and CPU (user + system) seconds of the whole run (a tar pipeline under one"
        echo "bash -c); peak memory is GNU time's maximum resident size (that of the largest process of the"
        echo "run, which for zerva -T 8 is the one process with all its threads). Every extraction is"
        echo "compared with the tree by diff -r. Ratios are to tar | xz -9e -T1."
        echo
        tree_results_table xzT1
        if [[ -s $OUTDIR/copies.tsv ]]; then
            echo
            echo "## Files stored once"
            echo
            echo "zerva's file lines name the files it stored as copy entries (\"copy of\", \"hard link to\"): their"
            echo "content is not coded again, and each entry takes 35 bytes and its name in the trailer (in a"
            echo "segmented archive of more than one member, in the first and in the last member's trailer)."
            echo
            echo "| run | copies | hard links | their bytes | entry bytes (35 + name, once) |"
            echo "|---|---:|---:|---:|---:|"
            awk -F'\t' 'NR == FNR { label[$1] = $2; next }
                { l = label[$1]; gsub(/\|/, "\\|", l); printf "| %s | %d | %d | %d | %d |\n", l, $2, $3, $4, $5 }' \
                "$OUTDIR/results.tsv" "$OUTDIR/copies.tsv"
        fi
        if [[ -n ${INFLATED_FILES:-} ]]; then
            echo
            echo "## .gz files whose deflate stream zerva made again"
            echo
            echo "$INFLATED_FILES of the $TREE_GZ .gz files, $INFLATED_BYTES of their $TREE_GZ_BYTES bytes" \
                "($(awk -v a="$INFLATED_BYTES" -v b="$TREE_GZ_BYTES" 'BEGIN { printf "%.1f", b ? 100 * a / b : 0 }')%)," \
                "got the inflate filter (filter type 5). Counted from the file lines (\"(inflate)\") of"
            echo "single-stream zerva -1 runs over the tree's .gz files: segmented creation prints no filter in its"
            echo "file lines and the filter type is inside the coded body, not in the header; the filter is chosen"
            echo "per file from its bytes alone, the same way in a segmented archive."
            if [[ -n ${REPRODUCE_LINE:-} ]]; then
                echo
                echo "\`deflate_bench reproduce\` over the same files (gzip members the search makes again, by"
                echo "the parameters found; members, stream bytes, inflated bytes):"
                echo
                echo '```'
                echo "$REPRODUCE_LINE"
                echo '```'
            fi
        fi
        if [[ -s $OUTDIR/perf.tsv ]]; then
            echo
            echo "## The inflate filter's share of the CPU time"
            echo
            echo "perf record -F 199 -e cpu-clock over zerva -L -T 8 creating the tree's archive; samples of all"
            echo "threads attributed by function (perf report --sort dso,sym) to src/deflate, to"
            echo "src/filters/inflate_filter.cpp (function names from the build's object files, gcc-nm) and to the"
            echo "system's libz (inflating). Functions inlined into others count for those."
            echo
            echo "| level | src/deflate | inflate_filter.cpp | libz | together |"
            echo "|---|---:|---:|---:|---:|"
            awk -F'\t' '{ printf "| %s | %s%% | %s%% | %s%% | %s%% |\n", $1, $2, $3, $4, $5 }' "$OUTDIR/perf.tsv"
        fi
        if [[ -n ${SAMPLE_SUMMARY:-} ]]; then
            local n gz raw on plain filters off
            IFS=$'\t' read -r n gz raw on plain filters off <<<"$SAMPLE_SUMMARY"
            echo
            echo "## Inflated man pages and change logs through the text transform"
            echo
            echo "A sample of $SAMPLE_FILES .gz files of the tree (every k-th in name order up to $SAMPLE_KIB KiB;" \
                "$SAMPLE_BYTES bytes, $SAMPLE_PLAIN inflated), archived at level 4 in one stream (archives of" \
                "$(sed 's/ $//; s/ / \/ /g' <<<"$SAMPLE_SIZES") bytes as .gz with --no-extensions / as .gz with the" \
                "filter / inflated by zcat). Over the $n files that got the inflate filter ($gz bytes as .gz," \
                "$raw inflated):"
            echo
            echo "| way | coded bytes | vs the filter |"
            echo "|---|---:|---:|"
            printf '| .gz, --no-extensions (stored deflate) | %d | %s |\n' "$off" "$(awk -v a="$off" -v b="$on" 'BEGIN { printf "%.3f", a / b }')"
            printf '| .gz, inflate filter (type 5; the text transform is not tried) | %d | 1.000 |\n' "$on"
            printf '| inflated plain files (filter chosen by zerva) | %d | %s |\n' "$plain" "$(awk -v a="$plain" -v b="$on" 'BEGIN { printf "%.3f", a / b }')"
            echo
            echo "The plain files of those $n got: ${filters%, }; all $SAMPLE_FILES plain files: $SAMPLE_PLAIN_FILTERS."
            echo "(Coded bytes are the sums of the file lines' last figure; the filter's table of deflate"
            echo "parameters, 16 bytes a stream, is in the type-5 figure.)"
        fi
    } >"$OUTDIR/results.md"
    cat "$OUTDIR/results.md"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
build_tree
bench_log "tree: $TREE_FILES files, $TREE_BYTES bytes, $TREE_GZ .gz files ($TREE_GZ_BYTES bytes), $TREE_DUPS duplicates"
: >"$OUTDIR/results.tsv"
: >"$OUTDIR/copies.tsv"
: >"$OUTDIR/perf.tsv"
TREE_FAILED=
IFS=, read -r -a selected <<<"$RUNS"
# The report is rewritten after every step, so that an interrupted run
# leaves what it measured.
for run in "${selected[@]}"; do tree_measure "$run" "$(label_of "$run")"; report >/dev/null; done
if [[ -z $NO_DEFLATE ]]; then
    count_inflated
    bench_log "inflate filter: $INFLATED_FILES files, $INFLATED_BYTES bytes"
    report >/dev/null
fi
IFS=, read -r -a levels <<<"$PERF_LEVELS"
for level in "${levels[@]+"${levels[@]}"}"; do profile_level "$level"; report >/dev/null; done
((SAMPLE_KIB == 0)) || text_sample
report
[[ -z $TREE_FAILED ]]

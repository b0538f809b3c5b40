#!/usr/bin/env bash
# zerva on a tree of data that is compressed already, of one of two mixes:
# "deflate", the system's .gz, .jar, .zip, .whl, .png and .jpg files (found
# under /usr, in name order), .xz, .zst and .bz2 files made from the
# system's programs, and random bytes from a seeded generator; or "media",
# data no model shrinks: the system's photos, audio, .xz and .zst files,
# .xz and .zst files made from its programs and libraries, and random bytes.
# Measures zerva -4 -T 8 (and a second zerva binary, -b) beside xz -9e -T 8,
# zstd -19 -T 8 and 7-Zip: size, wall and CPU time, peak memory; every
# extraction is checked with diff -r. Writes results.md and results.tsv.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/compressed_tree.sh [-m MIX] [-s MIB] [-o OUTDIR] [-t RUNS] [-b PATH] [-k]
  -m MIX     deflate (default) or media: the kinds of file in the tree
  -s MIB     size of the tree in MiB (default 256)
  -o OUTDIR  where results.md and results.tsv go (default ./zerva-compressed-tree-DATE)
  -t RUNS    comma-separated subset of: z4T8,z4T0,z4T8before,xzT8,zstdT8,7zLZMA2
             (default z4T8,xzT8,zstdT8,7zLZMA2, with z4T8before after z4T8 when -b is given)
  -b PATH    a second zerva binary (say, of an earlier revision), measured in the
             runs named ...before on the same tree
  -k         keep the tree and the archives (in OUTDIR/work)
The zerva binary is $ZERVA, or build/zerva under the repository root.
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

MIX=deflate
SIZE_MIB=256
OUTDIR=
RUNS=
KEEP=
ZERVA_BEFORE=
while getopts 'm:s:o:t:b:kh' opt; do
    case $opt in
        m) MIX=$OPTARG ;;
        b) ZERVA_BEFORE=$OPTARG ;;
        s) SIZE_MIB=$OPTARG ;;
        o) OUTDIR=$OPTARG ;;
        t) RUNS=$OPTARG ;;
        k) KEEP=1 ;;
        h) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

[[ $MIX == deflate || $MIX == media ]] || { usage >&2; exit 2; }
if [[ -z $RUNS ]]; then
    RUNS=z4T8${ZERVA_BEFORE:+,z4T8before},xzT8,zstdT8,7zLZMA2
fi
ensure_peer_tools openssl:openssl diff:diffutils sha1sum:coreutils
locate_zerva
if [[ -n $ZERVA_BEFORE ]]; then
    [[ -x $ZERVA_BEFORE ]] || bench_die "-b $ZERVA_BEFORE is not an executable"
    ZERVA_BEFORE=$(cd "$(dirname "$ZERVA_BEFORE")" && pwd)/$(basename "$ZERVA_BEFORE")
elif [[ $RUNS == *before* ]]; then
    bench_die "runs named ...before need -b PATH"
fi
OUTDIR=${OUTDIR:-./zerva-compressed-tree-$(date +%Y%m%d-%H%M)}
mkdir -p "$OUTDIR"
OUTDIR=$(cd "$OUTDIR" && pwd)
WORK=$OUTDIR/work
rm -rf "$WORK" && mkdir -p "$WORK/runs"
[[ -n $KEEP ]] || trap 'rm -rf "$WORK"' EXIT

# ---- the tree ---------------------------------------------------------------
# Shares of the size, in per cent; random bytes fill what the others leave.
# A kind of system files takes all there is when the system has less.
SHARE_GZ=25 SHARE_ZIP=30 SHARE_IMAGES=5 SHARE_MADE=5
SHARE_AUDIO=5 SHARE_SYSTEM_PACKED=20 SHARE_MADE_MEDIA=20
KINDS=()
declare -A KIND_BYTES KIND_FILES

add_kind() {
    local kind=$1 dir=$WORK/tree/$1
    KINDS+=("$kind")
    KIND_BYTES[$kind]=$(find "$dir" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    KIND_FILES[$kind]=$(find "$dir" -type f 2>/dev/null | wc -l)
}

# system_kind KIND BUDGET NAME_PATTERNS...: the system's files of those names
# under /usr (not under /usr/local), copied into tree/KIND.
system_kind() {
    local kind=$1 budget=$2 list=$WORK/$1.list pattern
    shift 2
    local expr=()
    for pattern in "$@"; do expr+=(${expr[@]+-o} -name "$pattern"); done
    pick_files "$budget" /usr -path /usr/local -prune -o \( "${expr[@]}" \) >"$list"
    copy_listed "$list" "$WORK/tree/$kind"
    add_kind "$kind"
}

# made_kinds BUDGET SOURCES KIND...: the files under the directories
# SOURCES (a space-separated list: programs, libraries) in name order, dealt
# in turn to the KINDs, of xz (xz -6), zst (zstd -19) and bz2 (bzip2 -9), so
# that no two hold the same file; each kind up to BUDGET bytes of compressed
# files, in tree/KIND.
made_kinds() {
    local budget=$1 list=$WORK/made.list path index=0 kind
    local -a sources
    read -r -a sources <<<"$2"
    shift 2
    local kinds=("$@")
    local -A made=()
    for kind in "${kinds[@]}"; do made[$kind]=0 && mkdir -p "$WORK/tree/$kind"; done
    pick_files "$((budget * ${#kinds[@]} * 4))" "${sources[@]}" >"$list"
    while IFS= read -r -d '' path; do
        kind=${kinds[index % ${#kinds[@]}]} index=$((index + 1))
        ((made[$kind] < budget)) || continue
        local out
        out=$WORK/tree/$kind/$(basename -- "$path").$kind
        case $kind in
            xz) xz -6 -c <"$path" >"$out" ;;
            zst) zstd -19 -q -c <"$path" >"$out" ;;
            bz2) bzip2 -9 -c <"$path" >"$out" ;;
        esac
        made[$kind]=$((made[$kind] + $(file_size "$out")))
    done <"$list"
    for kind in "${kinds[@]}"; do add_kind "$kind"; done
}

# Random bytes in files of 8 MiB: AES-256 in counter mode over zeros, keyed
# by a fixed pass phrase, so every run on every machine makes the same bytes.
random_kind() {
    local budget=$1 dir=$WORK/tree/random chunk=$((8 * 1048576)) i=0 n
    mkdir -p "$dir"
    while ((budget > 0)); do
        n=$((budget < chunk ? budget : chunk))
        { openssl enc -aes-256-ctr -pass pass:zerva-bench-$i -nosalt -pbkdf2 </dev/zero 2>/dev/null || true; } |
            head -c "$n" >"$dir/random-$(printf '%03d' "$i").bin"
        budget=$((budget - n)) i=$((i + 1))
    done
    add_kind random
}

build_deflate_mix() {
    local want=$1
    system_kind gz "$((want * SHARE_GZ / 100))" '*.gz'
    system_kind zip "$((want * SHARE_ZIP / 100))" '*.jar' '*.zip' '*.whl'
    system_kind images "$((want * SHARE_IMAGES / 100))" '*.png' '*.jpg' '*.jpeg'
    made_kinds "$((want * SHARE_MADE / 100))" /usr/bin xz zst bz2
}

build_media_mix() {
    local want=$1
    system_kind images "$((want * SHARE_IMAGES / 100))" '*.jpg' '*.jpeg' '*.png'
    system_kind audio "$((want * SHARE_AUDIO / 100))" '*.mp3' '*.ogg' '*.oga' '*.opus' '*.flac' '*.m4a'
    system_kind system-xz-zst "$((want * SHARE_SYSTEM_PACKED / 100))" '*.xz' '*.zst'
    made_kinds "$((want * SHARE_MADE_MEDIA / 100))" '/usr/bin /usr/lib' xz zst
}

build_tree() {
    local want=$((SIZE_MIB * 1048576)) used=0 kind
    "build_${MIX}_mix" "$want"
    for kind in "${KINDS[@]}"; do used=$((used + KIND_BYTES[$kind])); done
    random_kind "$((want > used ? want - used : 0))"
    read -r TREE_FILES TREE_BYTES TREE_GZ TREE_GZ_BYTES TREE_DUPS TREE_DUP_BYTES < <(tree_composition "$WORK/tree")
    ((TREE_BYTES >= 64 * 1048576)) || bench_log "note: the tree is only $((TREE_BYTES / 1048576)) MiB"
}

composition_table() {
    local kind
    echo "| kind | files | bytes | share |"
    echo "|---|---:|---:|---:|"
    for kind in "${KINDS[@]}"; do
        printf '| %s | %d | %d | %.1f%% |\n' "$kind" "${KIND_FILES[$kind]}" "${KIND_BYTES[$kind]}" \
            "$(awk -v a="${KIND_BYTES[$kind]}" -v b="$TREE_BYTES" 'BEGIN { print 100 * a / b }')"
    done
    printf '| all | %d | %d | 100%% |\n' "$TREE_FILES" "$TREE_BYTES"
}

label_of() {
    case $1 in
        xzT8) echo "tar | xz -9e -T8" ;;
        zstdT8) echo "tar | zstd -19 -T8" ;;
        z4T0) echo "zerva -4 -T 0 ($(nproc))" ;;
        z[0-9]T*before) local run=${1%before}; echo "zerva -${run:1:1} -T ${run#*T}, $(binary_revision "$ZERVA_BEFORE")" ;;
        z[0-9]T*) echo "zerva -${1:1:1} -T ${1#*T}" ;;
        7zLZMA2) echo "7z a -mx=9 (LZMA2)" ;;
        *) echo "$1" ;;
    esac
}

# binary_revision PATH: the short revision of the work tree that holds the
# binary at PATH (a build directory inside it), or "unknown".
binary_revision() {
    git -C "$(dirname "$1")" log -1 --format=%h 2>/dev/null || echo unknown
}

deflate_mix_notes() {
    echo "gz, zip and images are the system's files of those names under /usr, in name order up to their"
    echo "share (gz ${SHARE_GZ}%, zip ${SHARE_ZIP}% with .jar and .whl, images ${SHARE_IMAGES}%); xz, zst and bz2"
    echo "(${SHARE_MADE}% each) are programs of /usr/bin compressed with xz -6, zstd -19 and bzip2 -9; random is"
    echo "AES-256-CTR output of openssl under fixed pass phrases, in files of 8 MiB, filling the rest."
}

media_mix_notes() {
    echo "images (.jpg, .jpeg, .png), audio (.mp3, .ogg, .oga, .opus, .flac, .m4a) and system-xz-zst (.xz,"
    echo ".zst) are the system's files of those names under /usr (not /usr/local), in name order up to"
    echo "their share (images ${SHARE_IMAGES}%, audio ${SHARE_AUDIO}%, system-xz-zst ${SHARE_SYSTEM_PACKED}%; a kind takes all there is"
    echo "when the system has less); xz and zst (${SHARE_MADE_MEDIA}% each) are the files of /usr/bin and /usr/lib in"
    echo "name order, dealt in turn to xz -6 and zstd -19; random is AES-256-CTR output of openssl under"
    echo "fixed pass phrases, in files of 8 MiB, filling the rest. No bzip2 and no deflate data (.gz, ZIP):"
    echo "the models gain on those, so they are modelled on purpose."
}

report() {
    {
        if [[ $MIX == media ]]; then
            echo "# A tree of media and packed data: zerva -4 -T 8, before and after, and the parallel peers"
        else
            echo "# A tree of compressed data: zerva -4 -T 8 and the parallel peers"
        fi
        echo
        echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(machine_line); load before the runs: $LOAD_BEFORE"
        echo "- Tools: $(tools_line)"
        [[ -z $ZERVA_BEFORE ]] || echo "- Before: $ZERVA_BEFORE, revision $(binary_revision "$ZERVA_BEFORE")"
        echo "- Tree: $TREE_FILES files, $TREE_BYTES bytes ($((TREE_BYTES / 1048576)) MiB; asked for $SIZE_MIB MiB);" \
            "$TREE_GZ .gz files of $TREE_GZ_BYTES bytes; $TREE_DUPS files ($TREE_DUP_BYTES bytes) repeat the content of" \
            "a file before them"
        echo
        composition_table
        echo
        "${MIX}_mix_notes"
        echo
        echo "Times are wall and CPU (user + system) seconds of the whole run (a tar pipeline under one bash -c);"
        echo "peak memory is GNU time's maximum resident size (of the largest process of the run). Every"
        echo "extraction is compared with the tree by diff -r."
        echo
        tree_results_table xzT8
    } >"$OUTDIR/results.md"
    cat "$OUTDIR/results.md"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
build_tree
bench_log "tree: $TREE_FILES files, $TREE_BYTES bytes"
: >"$OUTDIR/results.tsv"
TREE_FAILED=
IFS=, read -r -a selected <<<"$RUNS"
for run in "${selected[@]}"; do tree_measure "$run" "$(label_of "$run")"; done
report
[[ -z $TREE_FAILED ]]

# Helpers shared by bench/run.sh and bench/scaling.sh: installing the peer
# compressors, locating (or building) zerva, and timing one command together
# with its peak memory. Sourced, not run; expects `set -euo pipefail`.
# shellcheck disable=SC2034  # the M_* and RUN_* results are read by the callers

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$BENCH_DIR/.." && pwd)

bench_log() { printf '%s\n' "$*" >&2; }
bench_die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# install_packages PKG...: installs Debian packages quietly with apt-get (as
# root only), updating the package lists once if the first try fails.
install_packages() {
    [[ $(id -u) -eq 0 ]] || return 1
    bench_log "installing $* ..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null 2>&1 && return 0
    apt-get update -qq >/dev/null 2>&1 || true
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null 2>&1
}

# Installs the Debian packages behind any missing command. Arguments are
# command:package pairs; one apt-get run covers all that are missing.
ensure_commands() {
    local pair cmd missing=()
    for pair in "$@"; do
        cmd=${pair%%:*}
        command -v "$cmd" >/dev/null 2>&1 || [[ -x $cmd ]] || missing+=("${pair#*:}")
    done
    ((${#missing[@]})) || return 0
    [[ $(id -u) -eq 0 ]] || bench_die "missing tools; install the packages: ${missing[*]}"
    install_packages "${missing[@]}" || bench_die "apt-get could not install: ${missing[*]}"
    for pair in "$@"; do
        cmd=${pair%%:*}
        command -v "$cmd" >/dev/null 2>&1 || [[ -x $cmd ]] ||
            bench_die "$cmd is still missing after installing ${pair#*:}"
    done
}

# Prints the 7-Zip command that this machine has (p7zip's 7z or 7-Zip's 7zz).
find_7zip() {
    local c
    for c in 7z 7zz 7za; do
        if command -v "$c" >/dev/null 2>&1; then command -v "$c"; return 0; fi
    done
    return 1
}

ensure_peer_tools() {
    ensure_commands /usr/bin/time:time xz:xz-utils bzip2:bzip2 zstd:zstd cmp:diffutils "$@"
    if ! find_7zip >/dev/null; then
        # p7zip-full brings "7z"; newer releases have 7-Zip itself as 7zip
        install_packages p7zip-full || install_packages 7zip || true
    fi
    SEVENZIP=$(find_7zip) || bench_die "no 7-Zip command found; install p7zip-full or 7zip"
}

# Sets ZERVA to the program under test: $ZERVA when given, otherwise
# build/zerva under the repository root, configured and built when absent.
locate_zerva() {
    if [[ -n ${ZERVA:-} ]]; then
        [[ -x $ZERVA ]] || bench_die "\$ZERVA=$ZERVA is not an executable"
    else
        ZERVA=$REPO_ROOT/build/zerva
        if [[ ! -x $ZERVA ]]; then
            bench_log "building $ZERVA ..."
            ensure_commands cmake:cmake ninja:ninja-build
            cmake -S "$REPO_ROOT" -B "$REPO_ROOT/build" -G Ninja -DZERVA_TESTS=OFF >/dev/null &&
                cmake --build "$REPO_ROOT/build" --target zerva >/dev/null ||
                bench_die "could not build zerva"
        fi
    fi
    ZERVA=$(cd "$(dirname "$ZERVA")" && pwd)/$(basename "$ZERVA")
}

# One line naming the zerva revision, for the header of the results.
zerva_revision() {
    local rev
    rev=$(git -C "$REPO_ROOT" log -1 --format='%h %cd' --date=short 2>/dev/null) || { echo unknown; return; }
    if [[ -n $(git -C "$REPO_ROOT" status --porcelain -uno -- src data CMakeLists.txt 2>/dev/null) ]]; then
        rev="$rev with local changes"
    fi
    echo "$rev"
}

machine_line() {
    local cpu
    cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo 2>/dev/null)
    printf '%s, %s cores, %s RAM' "${cpu:-unknown CPU}" "$(nproc)" \
        "$(free -g | awk '/^Mem:/ {print $2 " GiB"}')"
}

# timed_run DIR STDOUT COMMAND...
# Runs COMMAND inside DIR with its standard output going to STDOUT (a path)
# and its standard error to DIR/.stderr. Sets RUN_MS (wall time in
# milliseconds), RUN_CPU_MS (user + system time in milliseconds, which
# shows whether a busy machine stretched the wall time), RUN_RSS_KB (peak
# resident set size from GNU time) and RUN_STATUS (exit status); never fails.
timed_run() {
    local dir=$1 out=$2 t0 t1
    shift 2
    t0=$(date +%s%N)
    RUN_STATUS=0
    (cd "$dir" && exec /usr/bin/time -f '%M %U %S' -o "$dir/.rss" "$@" >"$out" 2>"$dir/.stderr") ||
        RUN_STATUS=$?
    t1=$(date +%s%N)
    RUN_MS=$(((t1 - t0) / 1000000))
    # GNU time writes "Command exited with non-zero status" before the value.
    local usage
    usage=$(tail -n 1 "$dir/.rss" 2>/dev/null) || usage=
    read -r RUN_RSS_KB RUN_CPU_MS < <(awk '{ printf "%d %d\n", $1, ($2 + $3) * 1000 + 0.5 }' <<<"$usage")
    RUN_RSS_KB=${RUN_RSS_KB:-0} RUN_CPU_MS=${RUN_CPU_MS:-0}
}

file_size() { stat -c %s "$1"; }

# Tells whether every row of a results table (column 9) is "ok".
all_rows_ok() {
    awk -F'\t' 'NR > 1 && $9 != "ok" { bad = 1 } END { exit bad }' "$1"
}

# ---- running one tool on one file ------------------------------------------
# The tools: zerva (at $LEVEL), xz -9e, bzip2 -9, zstd -19 and 7-Zip's PPMd,
# each single-threaded, each in its own scratch directory under /tmp.

SCRATCH_DIRS=()
cleanup_scratch() {
    local d
    for d in "${SCRATCH_DIRS[@]+"${SCRATCH_DIRS[@]}"}"; do rm -rf -- "$d"; done
}

tool_label() {
    case $1 in
        zerva) echo "zerva -$LEVEL" ;;
        xz) echo "xz -9e" ;;
        bzip2) echo "bzip2 -9" ;;
        zstd) echo "zstd -19" ;;
        ppmd) echo "7z PPMd o32" ;;
    esac
}

# The input of one measurement: M_FILES (the original paths), M_NAMES (their
# names, copied into the scratch directory DIR/c), M_LABEL (the archive's name
# without extension: the file's name, or "all-files" for several) and
# M_STREAM (what the single-stream tools xz, bzip2 and zstd compress: the one
# file, or a tar of all of them, made before the clock starts).

# archive_of TOOL DIR: where the tool's archive goes.
archive_of() {
    local ext
    case $1 in zerva) ext=zrv ;; xz) ext=xz ;; bzip2) ext=bz2 ;; zstd) ext=zst ;; ppmd) ext=7z ;; esac
    echo "$2/c/$M_LABEL.$ext"
}

# compress_with TOOL DIR: compresses the input in DIR/c, leaving the archive
# there and its path in ARCHIVE. extract_with TOOL DIR: restores it into the
# empty DIR/x. Both set RUN_MS, RUN_CPU_MS, RUN_RSS_KB and RUN_STATUS.
compress_with() {
    local tool=$1 c=$2/c
    ARCHIVE=$(archive_of "$@")
    case $tool in
        zerva) timed_run "$c" "$c/.stdout" "$ZERVA" "-$LEVEL" "${ARCHIVE##*/}" "${M_NAMES[@]}" ;;
        xz) timed_run "$c" "$ARCHIVE" xz -9e -T1 -k -c -- "$M_STREAM" ;;
        bzip2) timed_run "$c" "$ARCHIVE" bzip2 -9 -k -c -- "$M_STREAM" ;;
        zstd) timed_run "$c" "$ARCHIVE" zstd -19 -T1 -q -k -c -- "$M_STREAM" ;;
        ppmd) timed_run "$c" "$c/.stdout" "$SEVENZIP" a -bd -m0=PPMd:mem=256m:o=32 -- "${ARCHIVE##*/}" \
            "${M_NAMES[@]}" ;;
    esac
}

extract_with() {
    local tool=$1 x=$2/x
    case $tool in
        zerva) timed_run "$x" "$x/.stdout" "$ZERVA" "$ARCHIVE" ;;
        xz) timed_run "$x" "$x/$M_STREAM" xz -d -T1 -c -- "$ARCHIVE" ;;
        bzip2) timed_run "$x" "$x/$M_STREAM" bzip2 -d -c -- "$ARCHIVE" ;;
        zstd) timed_run "$x" "$x/$M_STREAM" zstd -d -q -c -- "$ARCHIVE" ;;
        ppmd) timed_run "$x" "$x/.stdout" "$SEVENZIP" x -bd -y -- "$ARCHIVE" ;;
    esac
}

# check_extracted TOOL DIR: prints "ok" or the first difference between what
# was extracted into DIR/x and the original input.
check_extracted() {
    local tool=$1 dir=$2 i want got
    local -a pairs=()
    case $tool in
        xz | bzip2 | zstd) if ((${#M_FILES[@]} == 1)); then pairs=("${M_FILES[0]}" "$dir/x/$M_STREAM")
            else pairs=("$dir/c/$M_STREAM" "$dir/x/$M_STREAM"); fi ;;
        *) for i in "${!M_FILES[@]}"; do pairs+=("${M_FILES[i]}" "$dir/x/${M_NAMES[i]}"); done ;;
    esac
    for ((i = 0; i < ${#pairs[@]}; i += 2)); do
        want=${pairs[i]} got=${pairs[i + 1]}
        if [[ ! -f $got ]]; then
            echo "MISMATCH: ${got##*/} not extracted"; return
        elif ! cmp -s -- "$want" "$got"; then
            echo "MISMATCH: ${got##*/} $({ cmp -- "$want" "$got" 2>&1 || true; } | head -n 1 | sed 's/^.*: //')"
            return
        fi
    done
    echo ok
}

# prepare_input DIR FILE...: sets the M_ input variables and copies the files
# into DIR/c (with the tar when there are several); fails on a copy error.
prepare_input() {
    local dir=$1 f
    shift
    M_FILES=("$@") M_NAMES=()
    for f in "$@"; do M_NAMES+=("$(basename -- "$f")"); done
    if (($# == 1)); then M_LABEL=${M_NAMES[0]} M_STREAM=${M_NAMES[0]}
    else M_LABEL=all-files M_STREAM=all-files.tar; fi
    mkdir "$dir/c" || return 1
    for f in "$@"; do cp -- "$f" "$dir/c/" || return 1; done
    if (($# > 1)); then
        tar -cf "$dir/c/$M_STREAM" -C "$dir/c" -- "${M_NAMES[@]}" || return 1
    fi
}

# measure_tool TOOL FILE...: compresses copies of the FILEs (into one archive
# when there are several), extracts them into an empty directory and compares
# the result with the FILEs, each step $REPEAT times (default 1) keeping the
# fastest. Sets M_CSIZE (archive bytes), M_CMS/M_CKB/M_CCPU and
# M_DMS/M_DKB/M_DCPU (wall milliseconds, peak KiB and CPU milliseconds of
# compression and extraction; "-" when not run) and M_CHECK ("ok",
# "FAILED: ..." or "MISMATCH: ..."). Failures are also told on standard error.
measure_tool() {
    local tool=$1 dir round what
    shift
    what=$(basename -- "$1")
    (($# == 1)) || what="all $# files"
    M_CSIZE=- M_CMS=- M_CKB=- M_CCPU=- M_DMS=- M_DKB=- M_DCPU=-
    M_CHECK=
    if ! dir=$(mktemp -d "/tmp/zerva-bench-$tool.XXXXXX"); then
        M_CHECK="FAILED: no scratch directory under /tmp"
        bench_log "!!! $(tool_label "$tool") on $what: $M_CHECK"
        return 0
    fi
    SCRATCH_DIRS+=("$dir")
    prepare_input "$dir" "$@" || M_CHECK="FAILED: could not copy the input to $dir"
    for ((round = 1; round <= ${REPEAT:-1}; round++)); do
        [[ -z $M_CHECK ]] || break
        # zerva refuses an existing archive, and 7z would add to it
        rm -f -- "$(archive_of "$tool" "$dir")"
        compress_with "$tool" "$dir"
        if ((RUN_STATUS != 0)); then
            M_CHECK="FAILED: compression exit status $RUN_STATUS"
        elif [[ ! -f $ARCHIVE ]]; then
            M_CHECK="FAILED: no archive written"
        else
            M_CSIZE=$(file_size "$ARCHIVE")
            keep_fastest M_CMS M_CCPU M_CKB
        fi
    done
    for ((round = 1; round <= ${REPEAT:-1}; round++)); do
        [[ -z $M_CHECK || $M_CHECK == ok ]] || break
        rm -rf -- "$dir/x" && mkdir "$dir/x"
        extract_with "$tool" "$dir"
        keep_fastest M_DMS M_DCPU M_DKB
        if ((RUN_STATUS != 0)); then
            M_CHECK="FAILED: extraction exit status $RUN_STATUS"
        else
            M_CHECK=$(check_extracted "$tool" "$dir")
        fi
    done
    if [[ $M_CHECK != ok ]]; then
        bench_log "!!! $(tool_label "$tool") on $what: $M_CHECK"
        local err
        for err in "$dir/c/.stderr" "$dir/x/.stderr"; do
            [[ -s $err ]] && sed 's/^/!!!   /' "$err" | head -n 5 >&2
        done
    fi
    rm -rf -- "$dir"
}

# keep_fastest MS_VAR CPU_VAR KB_VAR: folds the last timed_run into the three
# named results: the fastest wall time with its CPU time, the largest memory.
keep_fastest() {
    local -n ms=$1 cpu=$2 kb=$3
    if [[ $ms == - ]] || ((RUN_MS < ms)); then ms=$RUN_MS cpu=$RUN_CPU_MS; fi
    if [[ $kb == - ]] || ((RUN_RSS_KB > kb)); then kb=$RUN_RSS_KB; fi
}

# Helpers shared by bench/run.sh and bench/scaling.sh: installing the peer
# compressors, locating (or building) zerva, and timing one command together
# with its peak memory. Sourced, not run; expects `set -euo pipefail`.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$BENCH_DIR/.." && pwd)

bench_log() { printf '%s\n' "$*" >&2; }
bench_die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# Installs the Debian packages behind any missing command. Arguments are
# command:package pairs; one apt-get run covers all that are missing.
ensure_commands() {
    local pair cmd pkg missing=()
    for pair in "$@"; do
        cmd=${pair%%:*} pkg=${pair#*:}
        command -v "$cmd" >/dev/null 2>&1 || [[ -x $cmd ]] || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    [[ $(id -u) -eq 0 ]] ||
        bench_die "missing tools; install the packages: ${missing[*]}"
    bench_log "installing ${missing[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
        apt-get update -qq >/dev/null 2>&1 || true
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
            bench_die "apt-get could not install: ${missing[*]}"
    fi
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
        ensure_commands 7z:p7zip-full
        find_7zip >/dev/null || ensure_commands 7zz:7zip
    fi
    SEVENZIP=$(find_7zip) || bench_die "no 7-Zip command found"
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
    git -C "$REPO_ROOT" log -1 --format='%h %cd' --date=short 2>/dev/null || echo unknown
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
# milliseconds), RUN_RSS_KB (peak resident set size from GNU time) and
# RUN_STATUS (exit status); never fails itself.
timed_run() {
    local dir=$1 out=$2 t0 t1
    shift 2
    t0=$(date +%s%N)
    RUN_STATUS=0
    (cd "$dir" && exec /usr/bin/time -f '%M' -o "$dir/.rss" "$@" >"$out" 2>"$dir/.stderr") ||
        RUN_STATUS=$?
    t1=$(date +%s%N)
    RUN_MS=$(((t1 - t0) / 1000000))
    # GNU time writes "Command exited with non-zero status" before the value.
    RUN_RSS_KB=$(tail -n 1 "$dir/.rss" 2>/dev/null | tr -dc '0-9')
    RUN_RSS_KB=${RUN_RSS_KB:-0}
}

file_size() { stat -c %s "$1"; }

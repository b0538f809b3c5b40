#!/bin/sh
# Installs the Debian packages that building zerva and running its test
# suite need, those of them that are missing, and says which; installs
# nothing when everything is there.  Runs apt-get as root, through sudo
# otherwise.
#
#   tools/install-deps.sh           the build and the test suite
#   tools/install-deps.sh --fuzz    also clang and libFuzzer (tests/fuzz/run.sh)
#   tools/install-deps.sh --check   only list what is missing (status 1 if anything is)
set -eu

# The build: compiler, make and ninja (CMake's generators), xxHash, zlib
# (inflating deflate streams found in files).  The
# tests: GoogleTest, the xxhsum tool (checksums from outside the program),
# a real font (a file the text transform must leave alone), groff (the
# manual page's markup check), git (the suite in a fresh clone).
packages="cmake g++ make ninja-build libxxhash-dev zlib1g-dev libgtest-dev xxhash fonts-dejavu-core groff-base git"
fuzz_packages="clang libclang-rt-dev"

check_only=false
for argument in "$@"; do
    case $argument in
    --fuzz) packages="$packages $fuzz_packages" ;;
    --check) check_only=true ;;
    *)
        echo "usage: $0 [--fuzz] [--check]" >&2
        exit 2
        ;;
    esac
done

is_installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=""
for package in $packages; do
    is_installed "$package" || missing="$missing $package"
done
missing=${missing# }

if [ -z "$missing" ]; then
    echo "install-deps: every package is installed"
    exit 0
fi
if $check_only; then
    echo "install-deps: missing: $missing"
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null; then
    as_root="sudo"
else
    echo "install-deps: need root (or sudo) to install: $missing" >&2
    exit 1
fi

echo "install-deps: installing: $missing"
# shellcheck disable=SC2086 # the word lists are meant to split
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
echo "install-deps: installed: $missing"

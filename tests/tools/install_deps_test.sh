#!/bin/sh
# tools/install-deps.sh against stand-ins for dpkg-query, apt-get, id and
# sudo: it installs exactly the packages that are missing, as root or
# through sudo, says which, and installs nothing when all are there.
#
#   tests/tools/install_deps_test.sh SOURCE_DIR
set -u
script="$1/tools/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-ins, in a directory that is the whole PATH: dpkg-query calls
# the packages named in $work/missing not installed; apt-get and sudo log
# their arguments; id gives $work/uid.
bin=$work/bin
mkdir "$bin"
for tool in env grep cat; do ln -s "$(command -v $tool)" "$bin/$tool"; done
cat >"$bin/dpkg-query" <<EOF
#!/bin/sh
for package; do :; done
grep -qx "\$package" "$work/missing" && exit 1
printf 'install ok installed'
EOF
cat >"$bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$work/log"
EOF
cat >"$bin/id" <<EOF
#!/bin/sh
cat "$work/uid"
EOF
cat >"$bin/sudo.real" <<EOF
#!/bin/sh
echo "sudo" >>"$work/log"
exec "\$@"
EOF
chmod +x "$bin"/*

# check NAME UID SUDO MISSING ARGUMENTS EXPECTED_STATUS EXPECTED_LOG EXPECTED_OUTPUT_PART
check() {
    name=$1 uid=$2 sudo=$3 missing=$4 arguments=$5 want_status=$6 want_log=$7 want_output=$8
    printf '%s\n' $missing >"$work/missing"
    echo "$uid" >"$work/uid"
    : >"$work/log"
    rm -f "$bin/sudo"
    [ "$sudo" = yes ] && ln -s sudo.real "$bin/sudo"
    # shellcheck disable=SC2086
    output=$(PATH="$bin" /bin/sh "$script" $arguments 2>&1)
    status=$?
    log=$(tr '\n' ';' <"$work/log")
    if [ "$status" != "$want_status" ] || [ "$log" != "$want_log" ]; then
        echo "FAIL $name: status $status (want $want_status), log '$log' (want '$want_log')"
        failures=$((failures + 1))
    fi
    case $output in
    *"$want_output"*) ;;
    *)
        echo "FAIL $name: output '$output' lacks '$want_output'"
        failures=$((failures + 1))
        ;;
    esac
}

install="apt-get install -y -qq --no-install-recommends"
check "everything there" 0 no "" "" 0 "" "every package is installed"
check "everything there, no root" 1000 no "" "" 0 "" "every package is installed"
check "two missing, as root" 0 no "cmake libgtest-dev" "" 0 \
    "apt-get update -qq;$install cmake libgtest-dev;" "installing: cmake libgtest-dev"
check "missing, through sudo" 1000 yes "xxhash" "" 0 \
    "sudo;apt-get update -qq;sudo;$install xxhash;" "installing: xxhash"
check "missing, no root and no sudo" 1000 no "g++" "" 1 "" "need root (or sudo) to install: g++"
check "fuzz packages only with --fuzz" 0 no "clang" "" 0 "" "every package is installed"
check "fuzz packages with --fuzz" 0 no "clang libclang-rt-dev" "--fuzz" 0 \
    "apt-get update -qq;$install clang libclang-rt-dev;" "installing: clang libclang-rt-dev"
check "test packages left out with --program" 0 no "libgtest-dev xxhash" "--program" 0 "" \
    "every package is installed"
check "program packages with --program" 0 no "zlib1g-dev libgtest-dev" "--program" 0 \
    "apt-get update -qq;$install zlib1g-dev;" "installing: zlib1g-dev"
check "--check lists, installs nothing" 0 no "make" "--check" 1 "" "missing: make"
check "unknown option" 0 no "" "--all" 2 "" "usage:"

[ "$failures" -eq 0 ] || exit 1
echo "install-deps: every case passed"

#!/bin/bash
# Remakes the golden archives of tests/golden/archives with the given zerva
# binary, from the list in tests/golden/archives.txt.  Run it only with a
# deliberate change of the archive format, and say so in the commit that
# carries the new archives.  The inputs get mode 0644 and the modification
# time goldenTime (the trailer stores both; the owner is whoever runs this).
#
# usage: tools/make_golden.sh ZERVA_BINARY
set -euo pipefail
[ $# -eq 1 ] && [ -x "$1" ] || { sed -n '2,8p' "$0" >&2; exit 2; }
zerva=$(readlink -f "$1")
golden=$(cd "$(dirname "$0")/../tests/golden" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
goldenTime=@1700000000  # golden_test.cpp gives its inputs the same

# The archives of archives.txt and segmented.txt pin the older format
# (--no-extensions); those of inflate.txt the inflate filter's.
grep -v '^#' "$golden/archives.txt" | sed 's/^/--no-extensions /' | cat - <(grep -v '^#' "$golden/inflate.txt" | sed 's/^/default /') |
while read -r format archive level inputs; do
    [ -n "$archive" ] || continue
    rm -rf "$scratch/run" && mkdir "$scratch/run"
    # shellcheck disable=SC2086
    (cd "$golden/inputs" && cp $inputs "$scratch/run/")
    # shellcheck disable=SC2086
    (cd "$scratch/run" && chmod 0644 $inputs && touch -d "$goldenTime" $inputs)
    options=("-$level")
    [ "$format" = default ] || options=("$format" "-$level")
    # shellcheck disable=SC2086
    (cd "$scratch/run" && "$zerva" "${options[@]}" "$archive" $inputs >/dev/null)
    cp "$scratch/run/$archive" "$golden/archives/$archive"
    echo "$archive: $(stat -c %s "$golden/archives/$archive") bytes"
done

# The ones with copy entries: an input NAME=SOURCE is a copy of SOURCE under
# NAME (see copies.txt).
grep -v '^#' "$golden/copies.txt" | while read -r archive level inputs; do
    [ -n "$archive" ] || continue
    rm -rf "$scratch/run" && mkdir "$scratch/run"
    names=()
    for input in $inputs; do
        name=${input%%=*}
        mkdir -p "$(dirname "$scratch/run/$name")"
        cp "$golden/inputs/${input#*=}" "$scratch/run/$name"
        chmod 0644 "$scratch/run/$name" && touch -d "$goldenTime" "$scratch/run/$name"
        names+=("$name")
    done
    (cd "$scratch/run" && "$zerva" "-$level" "$archive" "${names[@]}" >/dev/null)
    cp "$scratch/run/$archive" "$golden/archives/$archive"
    echo "$archive: $(stat -c %s "$golden/archives/$archive") bytes"
done

# The segmented ones: an input NAME=SOURCE*SIZE is SOURCE repeated up to
# SIZE bytes (see segmented.txt).
grep -v '^#' "$golden/segmented.txt" | while read -r archive level size inputs; do
    [ -n "$archive" ] || continue
    rm -rf "$scratch/run" && mkdir "$scratch/run"
    names=()
    for input in $inputs; do
        name=${input%%=*}
        copies=(1)
        if [[ $name == *@* ]]; then
            copies=($(seq -f %03g 1 "${name#*@}"))
            name=${name%@*}
        fi
        for copy in "${copies[@]}"; do
            [ "${#copies[@]}" -eq 1 ] && [ "$copy" = 1 ] && target=$name || target=$name-$copy
            if [ "$name" != "$input" ]; then
                source=${input#*=}
                { while cat "$golden/inputs/${source%\**}"; do :; done; } | head -c "${source##*\*}" >"$scratch/run/$target" || true
            else
                cp "$golden/inputs/$name" "$scratch/run/"
            fi
            chmod 0644 "$scratch/run/$target" && touch -d "$goldenTime" "$scratch/run/$target"
            names+=("$target")
        done
    done
    (cd "$scratch/run" && "$zerva" --no-extensions "-$level" --segment-size "$size" "$archive" "${names[@]}" >/dev/null)
    cp "$scratch/run/$archive" "$golden/archives/$archive"
    echo "$archive: $(stat -c %s "$golden/archives/$archive") bytes"
done

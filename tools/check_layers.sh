#!/usr/bin/env bash
# Checks that the directories of src/ are layers: a file includes headers of
# its own directory and of the layers below it only, never of one above it
# or beside it.  Prints each include that breaks this; exits 1 if any does.
#   tools/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root/src"

# From the bottom up; directories on one line are beside each other.
layers=(
    "platform"
    "coder deflate"
    "predict"
    "models"
    "framework"
    "filters wrt format"
    "files"
    "stream"
    "archive"
    "segments"
    "cli"
)
declare -A rank
for i in "${!layers[@]}"; do
    for dir in ${layers[$i]}; do rank[$dir]=$i; done
done

status=0
for dir in */; do
    dir=${dir%/}
    if [ -z "${rank[$dir]+set}" ]; then
        echo "src/$dir: a directory with no place among the layers (add it to $0)"
        status=1
    fi
done

while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    lineno=${rest%%:*}
    target=$(sed -E 's/^[^"]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")
    from=${file%%/*}
    [ "$target" = "$from" ] && continue
    [ -n "${rank[$from]+set}" ] || continue
    if [ -z "${rank[$target]+set}" ]; then
        echo "src/$file:$lineno: includes $target/, which is no layer"
        status=1
    elif [ "${rank[$target]}" -ge "${rank[$from]}" ]; then
        echo "src/$file:$lineno: $from/ includes $target/, which is not below it"
        status=1
    fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' --include='*.h' --include='*.cpp' . | sed 's|^\./||')

exit $status

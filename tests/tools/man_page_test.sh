#!/bin/sh
# The manual page: groff finds nothing to warn of in its markup, and the
# rendered text keeps words apart where fonts change (a .BI with the rest
# of a sentence on its line runs "zerva -N),oneline..." together).
#
#   tests/tools/man_page_test.sh SOURCE_DIR
set -u
page="$1/man/zerva.1"
if ! command -v groff >/dev/null; then
    echo "groff is not installed (Debian: groff-base): skipped"
    exit 0
fi
status=0
warnings=$(groff -ww -z -man "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "FAIL groff warns: $warnings"
    status=1
fi
text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | tr -s ' \n' '  ')
for expected in "have zerva -N), one line per file" "-c, --create" "-x, --extract" "--null Names on standard input"; do
    case $text in
    *"$expected"*) ;;
    *)
        echo "FAIL the rendered page lacks: $expected"
        status=1
        ;;
    esac
done
[ "$status" -eq 0 ] && echo "man page: markup clean"
exit "$status"

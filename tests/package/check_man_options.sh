#!/bin/sh
# Every option the batch tool's --help lists must appear in its manual page.
# Usage: check_man_options.sh PROGRAM PAGE.1.gz
set -eu
program=$1
page=$2
options=$("$program" --help | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,' | sort -u)
text=$(gzip -dc "$page" | sed 's/\\-/-/g')
missing=""
for o in $options; do
    printf '%s\n' "$text" | grep -qe "$o" || missing="$missing $o"
done
if [ -n "$missing" ]; then
    echo "options missing from $page:$missing" >&2
    exit 1
fi
echo "all $(echo "$options" | wc -l) options of $program are in $page"

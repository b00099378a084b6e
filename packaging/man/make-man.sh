#!/usr/bin/env bash
# Makes a program's manual page from its own --help and --version, with help2man, so that the
# page says what the program says. The sections that --help does not hold come from an include
# file; the --help texts of the program's commands, if any are named, become a section of
# their own. The page is written compressed, as Debian installs manual pages.
#   make-man.sh HELP2MAN PROGRAM INCLUDE OUTPUT.gz [COMMAND...]
set -euo pipefail
help2man=$1 program=$2 include=$3 output=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$include" "$work/include.h2m"
if [ $# -gt 0 ]; then
  {
    echo "[COMMANDS IN DETAIL]"
    for command in "$@"; do
      echo ".SS \"$(basename "$program") $command\""
      echo ".nf"
      # Backslashes and a line's leading dot or quote are roff's own.
      "$program" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
      echo ".fi"
    done
  } >>"$work/include.h2m"
fi
"$help2man" --no-info --no-discard-stderr \
  --include="$work/include.h2m" --output="$work/page.1" "$program"
gzip -9n -c "$work/page.1" >"$output.tmp"
mv "$output.tmp" "$output"

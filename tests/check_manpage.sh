#!/usr/bin/env bash
# The man page documents every command of the tool and every option of each
# command, as the tool's own --help lists them.
#   check_manpage.sh DSPFX MANPAGE
set -euo pipefail
dspfx=$1 page=$2
status=0
commands=$("$dspfx" --help | awk '/^Subcommands:/ { on = 1; next } on && NF == 0 { exit } on { print $1 }')
[ -n "$commands" ] || { echo "no commands in 'dspfx --help'"; exit 1; }
for command in $commands; do
  if ! grep -Eq "^\.BR? \"?$command( |\"|$)" "$page"; then
    echo "the man page does not describe the command '$command'"; status=1
  fi
  for option in $("$dspfx" "$command" --help | grep -oE '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]*//' | sort -u); do
    [ "$option" = --help ] && continue
    if ! grep -qF -- "${option//-/\\-}" "$page"; then
      echo "the man page does not mention '$option' of '$command'"; status=1
    fi
  done
done
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  [ -z "$warnings" ] || { echo "groff: $warnings"; status=1; }
fi
exit $status

#!/usr/bin/env bash
# Checks that a module file exports exactly ORX_DSP_InitModule and
# ORX_DSP_DeInitModule, undecorated.
set -euo pipefail
file=$1
case "$file" in
  *.dll)
    names=$(x86_64-w64-mingw32-objdump -p "$file" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[' | awk '{print $NF}' | sort) ;;
  *)
    names=$(nm -D --defined-only "$file" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort) ;;
esac
expected=$(printf '%s\n' ORX_DSP_DeInitModule ORX_DSP_InitModule)
if [ "$names" != "$expected" ]; then
  echo "unexpected exports of $file:"
  echo "$names"
  exit 1
fi
echo "$file exports exactly: $(echo $names)"

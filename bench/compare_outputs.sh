#!/bin/bash
# Compares the output bytes of two builds' modules: every effect over the
# matrix of bench/output_digest.cpp (ARGB and AYUV, 1 and 5 threads, square
# and 4:3 pixels, default, lowest and highest parameters, transitions over a
# progress sweep), at the given frame sizes, with and without
# DSPFX_PORTABLE=1. Both modules are driven by the second build's
# output_digest, so what differs is the module alone.
#
#   bash bench/compare_outputs.sh BEFORE_BUILD AFTER_BUILD [WxH ...]
#
# Prints the differing lines and exits 1 when any case differs.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BEFORE_BUILD AFTER_BUILD [WxH ...]" >&2
  exit 2
fi
before=$1
after=$2
shift 2
digest="$after/output_digest"
[ -x "$digest" ] || { echo "$digest is missing (configure with -DDSPFX_BENCH=ON)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for portable in 0 1; do
  for side in before after; do
    build=${!side}
    if [ "$portable" = 1 ]; then
      DSPFX_PORTABLE=1 "$digest" "$build/dspfx.so" "$@" > "$work/$side.$portable" &
    else
      env -u DSPFX_PORTABLE "$digest" "$build/dspfx.so" "$@" > "$work/$side.$portable" &
    fi
  done
  wait
  cases=$(wc -l < "$work/after.$portable")
  if diff "$work/before.$portable" "$work/after.$portable"; then
    echo "DSPFX_PORTABLE=$portable: $cases cases, all equal"
  else
    echo "DSPFX_PORTABLE=$portable: the cases above differ"
    status=1
  fi
done
exit $status

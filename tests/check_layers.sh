#!/usr/bin/env bash
# The layer check (cmake/check_layers.cmake with the table of
# cmake/layers.cmake): the source tree passes; each case below, one file in a
# tree of its own, is accepted or rejected as its arrow points, and a
# rejection names the file and what it includes.
#   check_layers.sh CMAKE SOURCE-ROOT
set -euo pipefail
cmake=$1 root=$2
script=$root/cmake/check_layers.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

if ! "$cmake" -DROOT="$root" -P "$script" >"$work/tree.log" 2>&1; then
  echo "the source tree is rejected:"; cat "$work/tree.log"; status=1
fi

n=0
check() { # accept|reject FILE LINE
  local expected=$1 file=$2 line=$3 case=$work/case$n
  n=$((n + 1))
  mkdir -p "$case/$(dirname "$file")"
  printf '%s\n' '#pragma once' "$line" >"$case/$file"
  if "$cmake" -DROOT="$case" -P "$script" >"$case.log" 2>&1; then
    [ "$expected" = accept ] || { echo "$file with '$line': accepted"; status=1; }
  elif [ "$expected" = accept ]; then
    echo "$file with '$line': rejected:"; cat "$case.log"; status=1
  elif ! grep -qF "$file" "$case.log"; then
    echo "$file with '$line': the rejection does not name the file:"; cat "$case.log"; status=1
  fi
}

check reject pool/wrong_way.cpp         '#include "module/instance.h"'
check reject pool/indented.h            '  #  include "module/abi.h"'
check accept pool/down.h                '#include "base/result.h"'
check accept imageutil/down.h           '#include "pool/row_bands.h"'
check reject imageutil/up.h             '#include "module/kept_buffers.h"'
check reject base/up.h                  '#include "platform/platform.h"'
check reject module/instance.cpp        '#include "module/catalogue.h"'
check accept module/instance.cpp        '#include "imageutil/image.h"'
check accept effects/filters/fx.cpp     '#include "module/instance.h"'
check accept module/exports.cpp         '#include "module/catalogue.h"'
check accept host/down.cpp              '#include "module/abi.h"'
check reject host/up.cpp                '#include "module/instance.h"'
check reject media/past_host.cpp        '#include "module/abi.h"'
check accept media/through_host.cpp     '#include "host/host.h"'
check reject adapters/frei0r/past.cpp   '#include "pool/shared_pool.h"'
check reject tools/dspfx/nowhere.cpp    '#include "nowhere/thing.h"'
check reject adapters/other/loose.cpp   '#include "host/host.h"'
exit $status

#!/usr/bin/env bash
# The texts file's build step: a well-formed file becomes a table with its
# sections' keys qualified and semicolons kept; a malformed line, a key given
# twice, a text that C++ would have to escape or an effect key outside an
# effect's section stops it with the line's number.
#   check_make_texts.sh CMAKE SCRIPT
set -euo pipefail
cmake=$1 script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

printf '%s\n' '# a comment' '[module]' 'IDS_A_Name = A; with a semicolon' '' '[Fx_Id]' \
  'IDS_X_Name;box = Box' 'P1 = What P1 does' 'P1.Unit = pixels' >"$work/good.txt"
"$cmake" -DINPUT="$work/good.txt" -DOUTPUT="$work/good.cpp" -P "$script"
for line in '"IDS_A_Name" "\0" "A; with a semicolon" "\0"' '"IDS_X_Name;box" "\0" "Box" "\0"' \
            '"Fx_Id.P1" "\0" "What P1 does" "\0"' '"Fx_Id.P1.Unit" "\0" "pixels" "\0"'; do
  grep -qF -- "$line" "$work/good.cpp" || { echo "no $line in the table"; status=1; }
done

expect_error() { # NAME LINE-NUMBER LINES...
  local name=$1 number=$2
  shift 2
  printf '%s\n' "$@" >"$work/$name.txt"
  if "$cmake" -DINPUT="$work/$name.txt" -DOUTPUT="$work/$name.cpp" -P "$script" >"$work/$name.log" 2>&1; then
    echo "$name: accepted"; status=1
  elif ! grep -q "$name.txt:$number:" "$work/$name.log"; then
    echo "$name: no error at line $number:"; cat "$work/$name.log"; status=1
  fi
}
expect_error malformed 2 '[Fx]' 'P1 has no equals sign'
expect_error twice 3 '[Fx]' 'P1 = one' 'P1 = two'
expect_error quote 2 '[Fx]' 'P1 = a "quoted" word'
expect_error backslash 2 '[Fx]' 'P1 = a \ back'
expect_error outside 2 '[module]' 'Author = dspfx'
exit $status

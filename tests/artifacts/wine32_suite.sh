#!/usr/bin/env bash
# Run in the emulated machine (wine32vm/machine), in the source tree: the
# shipped DLL in 32-bit Windows processes, under Wine's loader and msvcrt.
#   wine32_suite.sh ARCHIVE
# The machine put the programs in /tmp/in: rutinas_tests.exe and the win32
# build's hostcall.exe, which find the shipped rutinas.dll beside them.
# ARCHIVE, put there too, is the release archive, whose README's and
# routines.md's examples its own hostcall.exe answers, run from the
# archive's folder.
set -u
in=/tmp/in archive=$1
failed=()
step() {  # step NAME COMMAND...
  echo "== $1"
  "${@:2}" || failed+=("$1")
}
# A process in which nothing seeds the generator gets msvcrt's sequence for
# seed 1, which starts with 41.
rand_unseeded() {
  local out
  out=$(wine "$in/hostcall.exe" RMDLLrand) || return 1
  out=${out//$'\r'/}  # a Windows program's lines end in CR LF
  echo "$out"
  [[ $out == *$'\n  [-1] 41' ]]
}

step "the routine-level suite" wine "$in/rutinas_tests.exe" --gtest_brief=1
step "RMDLLrand unseeded" rand_unseeded
# On a console the weekday name shows right whatever the console's code
# page: script(1) gives Wine a terminal, and its console has code page 437.
# What comes back is the terminal's, cursor movements included.
console_name() {
  local out
  out=$(script -qec "wine $in/hostcall.exe RMDLLdia_sem 19960228 ''" /dev/null) || return 1
  out=$(tr -d '\r' <<<"$out" | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g')
  echo "$out"
  [[ $out == *'"Miércoles"'* ]]
}
step "a weekday name on a console of code page 437" console_name
step "the documents' examples" python3 tests/artifacts/doc_examples.py --rand-differs \
  --run-in "$PWD" --named "$(winepath -w "$PWD")" "wine $in/hostcall.exe" \
  README.md docs/routines.md docs/developers.md
# The archive as a Windows user unpacks it, on the guest's own drive C:.
archive_examples() {
  local folder unpacked=$WINEPREFIX/drive_c/archive
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$archive" "$unpacked" &&
    folder=$(echo "$unpacked"/*/) && folder=${folder%/} &&
    python3 tests/artifacts/doc_examples.py --run-in "$folder" --named "$(winepath -w "$folder")" \
      --shown-as 'C:\rutinas' "wine $folder/hostcall.exe" "$folder/README.md" "$folder/routines.md"
}
step "the release archive's README and routines.md, through its hostcall.exe" archive_examples
if ((${#failed[@]})); then
  echo "failed under 32-bit Wine: ${failed[*]}"
  exit 1
fi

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
  echo "$out"
  [[ $out == *$'\n  [-1] 41\r' ]]  # a Windows program's lines end in CR LF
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
# What the user typed reaches the routine, or is refused before any call:
# hostcall.exe reads its arguments in UTF-16 and lends a text in the ANSI
# code page (the weekday's in code page 850) exactly as typed, or not at all.
# ANSWERS holds, a line each, ARGS|STATUS|STDOUT AND STDERR (as $'...').
typed() (  # in a folder of its own
  local folder args status want out got fails=0
  folder=$(mktemp -d) && cd "$folder" || return 1
  while IFS='|' read -r args status want; do
    read -ra words <<<"$args"
    eval "want=\$'$want'"
    out=$(wine "$in/hostcall.exe" "${words[@]}" 2>&1; echo "status $?")
    got=${out%$'\n'status*} out=${out##*status }
    if [[ $got != "$want" || $out != "$status" ]]; then
      echo "FAIL hostcall $args: status $out (wanted $status)"; printf '%q\n' "$got"; fails=1
    fi
  done <<'ANSWERS'
RMDLL_mkdir 日本|2|hostcall: position 0: \'日本\' has a character that the ANSI code page (1252) lacks: \'日\' (U+65E5)\r\nusage: hostcall [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG...\r
RMDLL_mkdir a＂b|2|hostcall: position 0: \'a＂b\' has a character that the ANSI code page (1252) lacks: \'＂\' (U+FF02)\r\nusage: hostcall [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG...\r
RMDLL_mkdir café|0|RMDLL_mkdir -> 0\r\n  [0] "café"\r
RMDLLdia_sem 20070230 Miércoles|0|RMDLLdia_sem -> 0\r\n  [0] 20070230\r\n  [1] "Miércoles"\r
RMDLLdia_sem 20070230 Sá€|2|hostcall: position 1: \'Sá€\' has a character that code page 850 lacks: \'€\' (U+20AC)\r\nusage: hostcall [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG...\r
ANSWERS
  # Refused, nothing was made, a look-alike neither; café was, as typed.
  got=$(ls -A)
  [[ $got == café ]] || { echo "FAIL the folder holds $(printf '%q ' "$got"), not café alone"; fails=1; }
  cd / && rm -rf "$folder"
  return "$fails"
)
step "what the user typed, or a refusal" typed
# Under ./run every line ends in LF alone, on stdout and on stderr, as on
# Linux.
lines_under_run() {
  local fails=0
  RUTINAS_RUN=./run wine "$in/hostcall.exe" RMDLLfecha_val abc 0 >/tmp/out 2>/tmp/err
  printf 'RMDLLfecha_val -> 1\n  [0] "abc"\n  [1] 0\n' | cmp - /tmp/out || fails=1
  printf 'hostcall: GetIntegerArg of position 0 failed: position 0 holds a text, "abc", not an integer\n' |
    cmp - /tmp/err || fails=1
  od -c /tmp/out /tmp/err | tail -4
  return "$fails"
}
step "lines end in LF under ./run" lines_under_run
# hostcall.exe as a Windows user meets it: its help speaks of Windows alone,
# and a DLL that does not load is told in Windows' own words.
windows_words() {
  local out fails=0
  out=$(wine "$in/hostcall.exe" --help) || fails=1
  [[ $out == *'usage: hostcall [--library PATH]'* && $out == *'rutinas.dll beside hostcall.exe'* &&
     $out == *'ANSI code page'* && $out != *./run* && $out != *Linux* && $out != *'build fails'* ]] ||
    { echo "$out"; echo "FAIL --help"; fails=1; }
  # Alone in a folder of the guest's drive C:, as a user may copy it.
  local solo=$WINEPREFIX/drive_c/solo
  mkdir -p "$solo" && cp "$in/hostcall.exe" "$solo/" || return 1
  out=$(wine "$solo/hostcall.exe" RMDLLrand 2>&1; echo "status $?")
  echo "$out"
  # Wine's words for 126 are its own ("Module not found."), Windows' are "The
  # specified module could not be found.".
  [[ $out == $'hostcall: cannot load "C:\\\\solo\\\\rutinas.dll" (error 126): '[A-Z]?*.$'\r\nstatus 4' ]] ||
    { echo "FAIL the library missing"; fails=1; }
  return "$fails"
}
step "Windows' own words" windows_words
# Under ./run, the help that ./run --win32 prints before any boot
# (wine32vm_cases.sh holds that one to the same line on the stack check).
help_under_run() {
  local out
  out=$(RUTINAS_RUN=./run wine "$in/hostcall.exe" --help) || return 1
  [[ $out == *$'\nfails, with a line that says why; 5 when the routine came back with the stack\n'* ]] ||
    { echo "$out"; echo "FAIL the stack check's status"; return 1; }
}
step "hostcall.exe's help under ./run" help_under_run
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

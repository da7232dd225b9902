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
# hostcall.exe's help, word for word: a Windows user's, and ./run --win32's.
step "hostcall.exe's help, alone and under ./run" python3 tests/artifacts/help_check.py win32 "wine $in/hostcall.exe"
# hostcall.exe as a Windows user meets it: a DLL that does not load is told
# in Windows' own words.
windows_words() {
  local out fails=0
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
# ./run --win32 as a user meets it: each usage error, the table, every
# character of the ANSI code page (1252) and the first one it lacks, in
# ./run's words and with its status, from hostcall.exe itself.
# USAGE_ERRORS holds, a line each, ARGS|MESSAGE (both as $'...'): status 2,
# the message, then the usage line; nothing is made.
run_usage='usage: ./run [--win32] [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG...'
under_run() {  # under_run ARG...: stdout and stderr, then "status N"
  RUTINAS_RUN=./run wine "$in/hostcall.exe" "$@" 2>&1
  echo "status $?"
}
utf8() {  # utf8 CODE...: the characters of those code points, in UTF-8
  local c out=
  for c; do
    if ((c < 0x800)); then
      out+=$(printf '\\x%x\\x%x' $((0xC0 | c >> 6)) $((0x80 | (c & 0x3F))))
    else
      out+=$(printf '\\x%x\\x%x\\x%x' $((0xE0 | c >> 12)) $((0x80 | (c >> 6 & 0x3F))) $((0x80 | (c & 0x3F))))
    fi
  done
  printf '%b' "$out"
}
run_words() (  # in a folder of its own
  local tree=$PWD folder args message words want got upper fails=0
  folder=$(mktemp -d) && cd "$folder" || return 1
  while IFS='|' read -r args message; do
    eval "args=\$'$args' message=\$'$message'"
    read -ra words <<<"$args"
    want="hostcall: $message"$'\n'"$run_usage"$'\n'"status 2"
    got=$(under_run "${words[@]}")
    [[ $got == "$want" ]] || { echo "FAIL ./run --win32 $args:"; printf '%q\n' "$got"; fails=1; }
  done <<'USAGE_ERRORS'
--trace --room|--room: a number of bytes is missing
--library|--library: a path is missing
--room 5 --room 6 RMDLLrand|--room: given twice (\'5\' and \'6\'); give it once
--win32 RMDLLrand|--win32: given twice; give it once
--trace=no RMDLLrand|--trace takes no value (\'no\')
--bogus RMDLLrand|unknown option \'--bogus\'
RMDLLnada 1|unknown routine \'RMDLLnada\'; the library has: RMDLLrand, RMDLL_getcwd, RMDLL_mkdir, RMDLL_chdir, RMDLL_rmdir, RMDLLfecha_val, RMDLLdia_mas, RMDLLdia_menos, RMDLLdif_dias, RMDLLdia_sem
|ROUTINE is missing
--list RMDLLrand|--list takes no ROUTINE or ARG (\'RMDLLrand\')
RMDLLfecha_val 2147483648 0|position 0: \'2147483648\' does not fit 32 bits; text:2147483648 lends it as a text
RMDLLfecha_val 1 int:1e3|position 1: \'int:1e3\' is not a 32-bit integer
--room 0 RMDLLrand|--room: \'0\' is not a room from 1 to 1048576 bytes
--room 4 RMDLL_mkdir abcd|position 0: the text takes 5 bytes with its zero byte, more than --room 4
RMDLLdia_sem 20070230 €|position 1: \'€\' has a character that code page 850 lacks: \'€\' (U+20AC)
--room 9 RMDLLdia_sem 20070230 Miércoles|position 1: the text takes 10 bytes with its zero byte, more than --room 9
RMDLLfecha_val 0 a日本|position 1: \'a日本\' has a character that the ANSI code page (1252) lacks: \'日\' (U+65E5)
RMDLLfecha_val 0 a＂b|position 1: \'a＂b\' has a character that the ANSI code page (1252) lacks: \'＂\' (U+FF02)
RMDLLfecha_val 0 x\xc2\x80|position 1: \'x\xc2\x80\' has a character that the ANSI code page (1252) lacks: \'\xc2\x80\' (U+0080)
RMDLLfecha_val 0 Āā|position 1: \'Āā\' has a character that the ANSI code page (1252) lacks: \'Ā\' (U+0100)
RMDLLfecha_val 0 a\xf3\xa0\x81\x81b|position 1: \'a\xf3\xa0\x81\x81b\' has a character that the ANSI code page (1252) lacks: \'\xf3\xa0\x81\x81\' (U+E0041)
RMDLLfecha_val 0 🙂|position 1: \'🙂\' has a character that the ANSI code page (1252) lacks: \'🙂\' (U+1F642)
RMDLL_mkdir a\xffb|position 0: \'a�b\' has a character that the ANSI code page (1252) lacks: \'�\' (U+FFFD)
RMDLLdia_sem 20070230 S\xe1bado|position 1: \'S�bado\' has a character that code page 850 lacks: \'�\' (U+FFFD)
USAGE_ERRORS
  # A name that is not UTF-8 reaches a Windows program as U+FFFD where the
  # bytes were (above): a DLL of that name is none.
  got=$(under_run --library $'x\xff.dll' RMDLLrand)
  [[ $got == $'hostcall: --library: cannot load "x\xef\xbf\xbd.dll" (error 126): '?*$'\nstatus 4' ]] ||
    { echo "FAIL --library not UTF-8:"; printf '%q\n' "$got"; fails=1; }
  # Every character of code page 1252 is lent, a byte each: 0x80 to 0x9F as
  # Windows' table has them (the five it leaves undefined as the C1 controls
  # of the same numbers), and 0xA0 to 0xFF as Latin-1; --room counts those
  # bytes, and the text comes back as typed.
  upper=$(utf8 0x20AC 0x81 0x201A 0x192 0x201E 0x2026 0x2020 0x2021 0x2C6 0x2030 0x160 0x2039 0x152 0x8D 0x17D \
    0x8F 0x90 0x2018 0x2019 0x201C 0x201D 0x2022 0x2013 0x2014 0x2DC 0x2122 0x161 0x203A 0x153 0x9D 0x17E 0x178 \
    $(seq 160 255))
  got=$(under_run --room 129 RMDLLfecha_val 0 "$upper")
  want=$'RMDLLfecha_val -> 1\n  [0] 0\n  [1] "'"$upper"$'"\nhostcall: GetIntegerArg of position 1 failed: position 1 holds a text, "'"$upper"$'", not an integer\nstatus 1'
  [[ $got == "$want" ]] || { echo "FAIL code page 1252, room 129:"; printf '%q\n' "$got"; fails=1; }
  got=$(under_run --room 128 RMDLLfecha_val 0 "$upper")
  want="hostcall: position 1: the text takes 129 bytes with its zero byte, more than --room 128"$'\n'"$run_usage"$'\nstatus 2'
  [[ $got == "$want" ]] || { echo "FAIL code page 1252, room 128:"; printf '%q\n' "$got"; fails=1; }
  # The table, a row each of tests/filas.h's, in its order.
  want=$(grep -oP '^\s*\{\.nombre = "\K[^"]+' "$tree/tests/filas.h" | awk '{ printf "  [%d] %s\n", NR - 1, $0 }')
  got=$(under_run --list)
  [[ -n $want && $got == "$want"$'\nstatus 0' ]] || { echo "FAIL --list:"; printf '%q\n' "$got"; fails=1; }
  got=$(ls -A)
  [[ -z $got ]] || { echo "FAIL the folder holds $(printf '%q ' "$got")"; fails=1; }
  cd / && rm -rf "$folder"
  return "$fails"
)
step "./run --win32's words, from hostcall.exe" run_words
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

#!/usr/bin/env bash
# hostcall as a user meets it: output, errors and exit status.
#   hostcall_cases.sh "HOSTCALL" FILAS_H RETURNS_ONE NO_TABLE
# HOSTCALL is the command, split at blanks: an emulator may come before it.
# FILAS_H is tests/filas.h, whose rows name the routines --list must print
# (entry_table holds them to the library's table).  RETURNS_ONE is a library
# whose one routine, RMDLLuno, returns 1 at once and calls nothing; NO_TABLE
# one that exports no RM_EntryPoints.  The help
# is help_check.py's, word for word in each face.
# The cases run in a scratch directory of their own, removed at the end.
set -u
unset RUTINAS_RUN  # ./run's name for hostcall: the cases under it set it themselves
read -ra hostcall <<<"$1"
mapfile -t rows < <(grep -oP '^\s*\{\.nombre = "\K[^"]+' "$2")
((${#rows[@]})) || { echo "FAIL no routine names in $2"; exit 1; }
returns_one=$3 no_table=$4
here=$(cd "$(dirname "$0")" && pwd) || exit 1
cmake_scripts=$here/../../cmake
failures=0 passed=0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rutinas-hostcall-XXXXXXXX") || exit 1
trap 'cd / && rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# expect NAME STATUS PATTERN -- ARGS...: stdout then stderr, as one text
# (and a newline), matches the Perl pattern, byte by byte: a text that is not
# UTF-8 is matched too.
expect() {
  local name=$1 status=$2 pattern=$3; shift 4
  local out rc
  "${hostcall[@]}" "$@" >stdout 2>stderr; rc=$?
  out=$(cat stdout stderr); rm -f stdout stderr
  if [[ $rc -ne $status ]] || ! LC_ALL=C grep -qzP -- "$pattern" <<<"$out"; then
    echo "FAIL $name: status $rc (wanted $status)"; echo "    ${out//$'\n'/$'\n'    }"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
check() {  # check NAME COMMAND...: a condition after the cases before it
  if "${@:2}"; then passed=$((passed + 1)); else echo "FAIL $1"; failures=$((failures + 1)); fi
}
usage='usage: hostcall \[--library PATH\] \[--trace\] \[--list\] \[--room N\] ROUTINE ARG\.\.\.\n'

expect valid-date 0 '^RMDLLfecha_val -> 0\n  \[0\] 20080229\n  \[1\] 1\n$' -- RMDLLfecha_val 20080229 0
expect invalid-date 0 'RMDLLfecha_val -> 0\n  \[0\] 20070229\n  \[1\] 0\n' -- RMDLLfecha_val 20070229 5
expect trace 0 '^  BeginCall -> ok\n  GetIntegerArg \[0\] flags 0x40020 calendar\+fetch size 4 -> ok \(20080229\)\n  GetIntegerArg \[1\] flags 0x40020 calendar\+fetch size 4 -> ok \(0\)\n  PutIntegerArg \[1\] flags 0x42000 calendar\+store size 4 -> ok \(1\)\n  EndCall -> ok\nRMDLLfecha_val -> 0\n' -- --trace RMDLLfecha_val 20080229 0
# Every flag bit the library passes, by the names the README gives them.
expect trace-rand 0 '^  BeginCall -> ok\n  PutIntegerArg \[-1\] flags 0x22000 result\+store size 4 -> ok \(-?[0-9]+\)\n  EndCall -> ok\n' -- --trace RMDLLrand
expect trace-weekday 0 '\n  GetStringArg \[1\] flags 0x400000 text -> ok\n  PutStringArg \[1\] flags 0x402000 text\+store -> ok \("Miércoles"\)\n' -- --trace RMDLLdia_sem 19960228 ""
expect trace-getcwd 0 '\n  GetStringArg \[0\] flags 0x20 fetch -> ok\n  GetIntegerArg \[1\] flags 0x20 fetch size 4 -> ok \(0\)\n  PutStringArg \[0\] flags 0x2000 store -> ok \(""\)\n' -- --trace RMDLL_getcwd "" 0
expect trace-path 0 '^  BeginCall -> ok\n  GetStringArg \[0\] flags 0x400020 text\+fetch -> ok\n  EndCall -> ok\n' -- --trace RMDLL_rmdir text:
# --list prints the table's rows, which are the rows of tests/filas.h in
# their order: the test entry_table, which this one waits for, holds the two
# to each other and names each routine where they part.
list_pattern='^' i=0
for name in "${rows[@]}"; do list_pattern+="  \\[$i\\] $name\\n"; i=$((i + 1)); done
expect list 0 "$list_pattern\$" -- --list
expect rand 0 '^RMDLLrand -> 0\n  \[-1\] -?[0-9]+\n$' -- RMDLLrand
# A result of 1 says which step refused and why.
expect missing-argument 1 '^RMDLLfecha_val -> 1\n  \[0\] 20080229\nhostcall: GetIntegerArg of position 1 failed: no argument at position 1, only position 0 was lent\n$' -- RMDLLfecha_val 20080229
expect text-for-integer 1 'RMDLLfecha_val -> 1\n  \[0\] "abc"\n  \[1\] 0\nhostcall: GetIntegerArg of position 0 failed: position 0 holds a text, "abc", not an integer\n$' -- RMDLLfecha_val abc 0
expect integer-for-text 1 'RMDLL_mkdir -> 1\n  \[0\] 2024\nhostcall: GetStringArg of position 0 failed: position 0 holds an integer, 2024, not a text; text:2024 lends it as one\n$' -- RMDLL_mkdir 2024
check integer-for-text-makes-nothing test ! -e 2024
# A routine that called nothing did not refuse this host's version.
expect returned-one-at-once 1 '^RMDLLuno -> 1\nhostcall: the routine returned 1 without calling the host, whose interface version 0x0700 is not too old: the routines need 0x0700 or later\n$' -- --library "$returns_one" RMDLLuno

# Argument forms and room.
expect int-form 0 '\[0\] 20080229\n  \[1\] 1\n' -- RMDLLfecha_val int:20080229 int:+0
expect text-of-digits 0 '^RMDLL_mkdir -> 0\n  \[0\] "2024"\n$' -- RMDLL_mkdir text:2024
check text-of-digits-made test -d 2024
expect empty-text 0 '\[1\] "Miércoles"\n' -- RMDLLdia_sem 19960228 text:
expect text-prefix-kept 0 '\[0\] "int:5"\n' -- RMDLL_rmdir text:int:5
expect negative-integer 0 '\[0\] -20070529\n  \[1\] 0\n' -- RMDLLfecha_val -20070529 0
expect bare-too-large 2 "^hostcall: position 0: '2147483648' does not fit 32 bits; text:2147483648 lends it as a text\n${usage}\$" -- RMDLLfecha_val 2147483648 0
expect int-malformed 2 "hostcall: position 1: 'int:1e3' is not a 32-bit integer\n${usage}" -- RMDLLfecha_val 1 int:1e3
expect int-too-large 2 "hostcall: position 0: 'int:-2147483649' is not a 32-bit integer\n" -- RMDLLfecha_val int:-2147483649 0
# One byte or more, each in its own words: room, the room's words, the
# overrun's words, the text as shown.
while IFS='|' read -r room room_words beyond shown; do
  expect "room-overrun-$room" 3 "^RMDLLdia_sem -> 0\n  \\[0\\] 19960228\n  \\[1\\] \"$shown\"\nhostcall: position 1: the routine wrote $beyond beyond the text.s room of $room_words \\(--room lends more\\)\n\$" -- --room "$room" RMDLLdia_sem 19960228 ""
done <<'ROOMS'
9|9 bytes|1 byte|Miércoles
8|8 bytes|2 bytes|Miércole
1|1 byte|9 bytes|M
ROOMS
expect room-exact 0 '\[1\] "Miércoles"\n$' -- --room=10 RMDLLdia_sem 19960228 ""
expect room-too-small 2 "hostcall: position 0: the text takes 5 bytes with its zero byte, more than --room 4\n${usage}" -- --room 4 RMDLL_mkdir abcd
for bad in 0 -1 abc 1048577 ''; do
  expect "room-$bad" 2 "hostcall: --room: '$bad' is not a room from 1 to 1048576 bytes\n${usage}" -- --room "$bad" RMDLLrand
done
expect room-empty-inline 2 "hostcall: --room: '' is not a room from 1 to 1048576 bytes\n${usage}" -- --room= RMDLLrand

# Texts: the weekday name is code page 850 both ways, a path is its bytes.
expect weekday-utf8 0 '\[1\] "Miércoles"\n$' -- RMDLLdia_sem 19960228 ""
expect weekday-text-lent 0 '\[0\] 20070230\n  \[1\] "Sábado"\n$' -- RMDLLdia_sem 20070230 Sábado
expect weekday-text-not-cp850 2 "hostcall: position 1: '€' has a character that code page 850 lacks: '€' \\(U\\+20AC\\)\n${usage}" -- RMDLLdia_sem 20070230 €
# The first character that does not fit is named, not the first beyond ASCII.
expect weekday-text-first-misfit 2 "^hostcall: position 1: 'Sá€ẞ' has a character that code page 850 lacks: '€' \\(U\\+20AC\\)\n${usage}\$" -- RMDLLdia_sem 20070230 Sá€ẞ
expect weekday-text-not-utf8 2 "^hostcall: position 1: 'S\\\\341bado' is not valid UTF-8 at byte 1 \\(0xE1\\)\n${usage}\$" -- RMDLLdia_sem 20070230 $'S\xe1bado'
expect path-bytes 0 '^RMDLL_mkdir -> 0\n  \[0\] "café"\n$' -- RMDLL_mkdir café
check path-bytes-made test -d café

# A text is shown as a C literal writes it, wherever it is shown: in the
# result lines, in the line that says why a step refused and in a usage
# error, whose quotes are single.  quoted_cases.txt gives each case in a
# usage error's form, which the emulated PC's names share (names_check.py);
# the other two quote with " and so leave ' as it stands.
cases=0
while IFS='|' read -r input single; do
  [[ -z $input || $input == '#'* ]] && continue
  printf -v text '%b' "$input"
  inner=${single:1:-1} double="\"${inner//\\\'/\'}\""
  expect "shown: $input" 0 '^RMDLL_rmdir -> 0\n  \[0\] \Q'"$double"'\E\n$' -- RMDLL_rmdir "$text"
  expect "refused: $input" 1 'position 0 holds a text, \Q'"$double"'\E, not an integer\n$' -- RMDLLfecha_val "$text" 0
  expect "usage: $input" 2 '^hostcall: --room: \Q'"$single"'\E is not a room ' -- --room "$text" RMDLLrand
  cases=$((cases + 1))
done <"$here/quoted_cases.txt"
check quoted-cases-read test "$cases" -gt 0
expect unknown-routine-shown 2 "^hostcall: unknown routine \\Q'RMDLL\\nnada'\\E; " -- RMDLL$'\n'nada
expect library-shown 4 '^hostcall: --library: cannot load \Q"/nowhere/a\"b\nc"\E: ' -- --library $'/nowhere/a"b\nc' RMDLLrand

# Usage errors name what is at fault and end with the usage line.
every_routine=$(IFS=,; echo "${rows[*]}"); every_routine=${every_routine//,/, }
expect unknown-routine 2 "^hostcall: unknown routine 'RMDLLnada'; the library has: \\Q$every_routine\\E\n${usage}\$" -- RMDLLnada 1
expect no-routine 2 "^hostcall: ROUTINE is missing\n${usage}\$" --
expect unknown-option 2 "^hostcall: unknown option '--bogus'\n${usage}\$" -- --bogus RMDLLrand
expect library-no-path 2 "^hostcall: --library: a path is missing\n${usage}\$" -- --library
expect room-no-number 2 "^hostcall: --room: a number of bytes is missing\n${usage}\$" -- --trace --room
expect library-empty-path 2 "^hostcall: --library: a path is missing\n${usage}\$" -- --library= RMDLLrand
expect library-empty-word 2 "^hostcall: --library: a path is missing\n${usage}\$" -- --library '' RMDLLrand
expect options-end-at-routine 0 '^RMDLL_rmdir -> 0\n  \[0\] "--trace"\n$' -- RMDLL_rmdir --trace
expect options-end-at-dashes 2 "^hostcall: unknown routine '--trace'; " -- -- --trace
# The table of routines comes alone: with a routine it would pass for that
# routine's output.
expect list-with-routine 2 "^hostcall: --list takes no ROUTINE or ARG \\('RMDLLrand'\\)\n${usage}\$" -- --list RMDLLrand 1
expect list-with-extra 2 "^hostcall: --list takes no ROUTINE or ARG \\('extra'\\)\n${usage}\$" -- --trace --list extra

# Each option once, a flag with no value, a short option alone: each fault in
# words of its own.
while IFS='|' read -r args message; do
  read -ra words <<<"$args"
  expect "options: $args" 2 "^hostcall: \\Q$message\\E\n${usage}\$" -- "${words[@]}"
done <<'OPTIONS'
--room 10 --room 20 RMDLLrand|--room: given twice ('10' and '20'); give it once
--room=10 --trace --room= RMDLLrand|--room: given twice ('10' and ''); give it once
--library a --library=b RMDLLrand|--library: given twice ('a' and 'b'); give it once
--trace --trace RMDLLrand|--trace: given twice; give it once
--list --trace --list|--list: given twice; give it once
--list=foo|--list takes no value ('foo')
--trace=no RMDLLrand|--trace takes no value ('no')
--trace= RMDLLrand|--trace takes no value ('')
--help=x|--help takes no value ('x')
-h=x|-h takes no value ('x')
-hx|unknown option '-hx'
--room=1 --bogus --room=2 RMDLLrand|unknown option '--bogus'
OPTIONS
expect help-wins 0 "^Calls ROUTINE .*\n${usage}" -- --trace --help --bogus

# A library that does not load is no usage error: a line says why, and the
# status is 4.
expect library-missing 4 '^hostcall: --library: cannot load "/nowhere/librutinas\.so": .+\n$' -- --library /nowhere/librutinas.so RMDLLfecha_val 1 0
expect library-without-table 4 "^hostcall: --library: \"\\Q$no_table\\E\" exports no RM_EntryPoints\n\$" -- --library "$no_table" RMDLLrand
# A PATH is the file it names, a bare name too: the one in the current
# folder, never one that the loader finds on the library path (libc.so.6).
cp "$no_table" notable.so && cp "$(dirname "${hostcall[-1]}")/librutinas.so" mine.so || exit 1
printf 'Not a library, but a text of more bytes than the header of an ELF file takes.\n' >README.md
expect bare-library 0 '^RMDLLrand -> 0\n' -- --library mine.so RMDLLrand
expect bare-without-table 4 '^hostcall: --library: "notable\.so" exports no RM_EntryPoints\n$' -- --library notable.so RMDLLrand
expect bare-not-a-library 4 '^hostcall: --library: cannot load "README\.md": invalid ELF header\n$' -- --library README.md RMDLLrand
expect bare-not-here 4 '^hostcall: --library: cannot load "libc\.so\.6": [^\n]*No such file or directory\n$' -- --library libc.so.6 RMDLLrand
rm mine.so notable.so README.md
mkdir alone && cp "${hostcall[-1]}" alone/ || exit 1
hostcall_beside=("${hostcall[@]}")
hostcall[-1]=$PWD/alone/${hostcall[-1]##*/}
expect default-library-missing 4 "^hostcall: cannot load \"\\Q$(pwd -P)\\E/alone/librutinas\\.so\": .+\n\$" -- RMDLLrand
hostcall=("${hostcall_beside[@]}")

# Under ./run, which gives its name in RUTINAS_RUN, hostcall goes by that name
# and shows ./run's own --win32; one that reaches hostcall is a second.
run_usage='usage: \./run \[--win32\] \[--library PATH\] \[--trace\] \[--list\] \[--room N\] ROUTINE ARG\.\.\.\n'
RUTINAS_RUN=./run expect usage-under-run 2 "^hostcall: ROUTINE is missing\n${run_usage}\$" --
RUTINAS_RUN=./run expect win32-twice 2 "^hostcall: --win32: given twice; give it once\n${run_usage}\$" -- --win32 RMDLLrand
RUTINAS_RUN=./run expect win32-valued 2 "^hostcall: --win32 takes no value \\('x'\\)\n${run_usage}\$" -- --win32=x RMDLLrand
expect win32-not-hostcalls 2 "^hostcall: unknown option '--win32'\n${usage}\$" -- --win32 RMDLLrand
# A Linux path may be any bytes.
expect not-utf8-path 0 '^RMDLL_mkdir -> 0\n' -- RMDLL_mkdir $'a\xffb'
check not-utf8-path-made test -d $'a\xffb'

# ./run takes its --win32 from among the options wherever it stands there,
# and nowhere else: ARGS, whether it was taken, what hostcall is handed.
# shellcheck source=../../cmake/run-options.sh
source "$cmake_scripts/run-options.sh"
# The options that take a value, as ./run reads them from hostcall's table of
# options, are those hostcall's usage line shows with a value.
valued_in_usage=" $("${hostcall[@]}" --help | sed -n 's/^usage: //p' | grep -o '\[--[a-z0-9-]* [A-Z]*\]' |
  sed 's/^\[\(--[^ ]*\) .*/\1/' | tr '\n' ' ')"
check run-options-valued test "$run_options_valued" = "$valued_in_usage"
while IFS='|' read -r args taken handed; do
  read -ra words <<<"$args"
  run_options "${words[@]}"
  check "run-options: $args" test "$win32|${hostcall_args[*]}" = "$taken|$handed"
done <<'RUN'
--win32 RMDLLrand|true|RMDLLrand
--trace --win32 RMDLLrand|true|--trace RMDLLrand
--room 5 --win32 --list|true|--room 5 --list
--room=5 --win32 RMDLLrand|true|--room=5 RMDLLrand
RMDLL_rmdir --win32|false|RMDLL_rmdir --win32
--library --win32 RMDLLrand|false|--library --win32 RMDLLrand
-- --win32|false|-- --win32
--win32 --trace --win32 RMDLLrand|true|--trace --win32 RMDLLrand
--win32=x RMDLLrand|false|--win32=x RMDLLrand
--help --win32|true|--help
|false|
RUN

# ./run's build: one that fails shows its output and exits 4, like a library
# that does not load, and not 2 as a usage error; on a first run, whose
# configure step fails, too.
mkdir -p fake/bin fake/build/built && touch fake/build/built/build.ninja || exit 1
for tool in cmake ninja; do
  printf '#!/bin/sh\necho "the build said no"\nexit 1\n' >"fake/bin/$tool" && chmod +x "fake/bin/$tool" || exit 1
done
for preset in built first; do
  said=$(PATH=$PWD/fake/bin:$PATH root=$PWD/fake bash -c 'source "$1" && build_quietly "$2" hostcall "it" "a while"' \
    _ "$cmake_scripts/build-quietly.sh" "$preset" 2>&1)
  check "build-fails-$preset" test $? -eq 4
  check "build-fails-$preset-shown" grep -q 'the build said no' <<<"$said"
done

# The working directory's name, and one that needs escaping, in the result
# and in --trace.
expect getcwd 0 "\\[0\\] \"$(pwd -P)\"\n  \\[1\\] 256\n\$" -- RMDLL_getcwd "" 256
mkdir $'odd "\\ \n' && cd $'odd "\\ \n' || exit 1
odd='"\Q'"$(cd .. && pwd -P)"'\E/odd \\"\\\\ \\n"'
expect getcwd-escaped 0 "PutStringArg \\[0\\] flags 0x2000 store -> ok \\($odd\\)\n  EndCall -> ok\nRMDLL_getcwd -> 0\n  \\[0\\] $odd\n" -- --trace RMDLL_getcwd "" 256
cd .. || exit 1

# A name of over 300 bytes, told a room beyond the text's: caught and
# reported, never a crash; with the room lent, the whole name.
deep=$(pwd -P)
for part in a b c d; do deep+=/$(printf "$part%.0s" {1..100}); done
mkdir -p "$deep" && cd "$deep" || exit 1
expect getcwd-overrun 3 "^RMDLL_getcwd -> 0\n  \\[0\\] \"${deep:0:256}\"\n  \\[1\\] 1000\nhostcall: position 0: the routine wrote $((${#deep} + 1 - 256)) bytes beyond the text's room of 256 bytes \\(--room lends more\\)\n\$" -- RMDLL_getcwd "" 1000
expect getcwd-room 0 "^RMDLL_getcwd -> 0\n  \\[0\\] \"$deep\"\n  \\[1\\] 1000\n\$" -- --room 1000 RMDLL_getcwd "" 1000
cd "$scratch" || exit 1

# A name longer than PATH_MAX, which glibc's getcwd writes from the end of
# the size it is told: however far beyond the guard the routine writes, it
# is stopped there and reported, never a crash; with the room lent, the
# whole name.
deeper=$(pwd -P)
for level in {1..20}; do
  part=$(printf "$level%.0s" {1..250}) && part=${part:0:250}
  mkdir "$part" && cd "$part" || exit 1
  deeper+=/$part
done
((${#deeper} > 5000)) || { echo "FAIL deeper: a name of ${#deeper} bytes"; exit 1; }
# Under an emulator (qemu-i386) the getcwd system call is the emulator's,
# which refuses a buffer that cannot be written to its end (EFAULT): the
# routine stores the empty text, and nothing is written beyond the room.
for told in 6000 100000000; do
  if ((${#hostcall[@]} > 1)); then
    expect "getcwd-beyond-guard-$told" 0 "^RMDLL_getcwd -> 0\n  \\[0\\] \"\"\n  \\[1\\] $told\n\$" -- RMDLL_getcwd "" "$told"
  else
    expect "getcwd-beyond-guard-$told" 3 "^hostcall: position 0: the routine wrote more than 4096 bytes beyond the text's room of 256 bytes \\(--room lends more\\)\n\$" -- RMDLL_getcwd "" "$told"
  fi
done
expect getcwd-beyond-path-max 0 "^RMDLL_getcwd -> 0\n  \\[0\\] \"$deeper\"\n  \\[1\\] 6000\n\$" -- --room 6000 RMDLL_getcwd "" 6000
cd "$scratch" || exit 1

# The trace shows each text as the result lines do, cut where the room cuts
# it, in the middle of a character too: the weekday's 'é' (one byte of code
# page 850) and a folder's (two of UTF-8).
mkdir é && cd é || exit 1
folder=$(pwd -P)
cut=$(($(printf %s "$folder" | wc -c) - 1))  # the room up to the first of the two
same_text() {  # same_text NAME POSITION ARGS...: PutStringArg's text in the trace is the result line's
  local name=$1 p=$2 out traced held; shift 2
  out=$("${hostcall[@]}" --trace "$@" 2>/dev/null)
  traced=$(sed -n "s/^  PutStringArg \\[$p\\] .* -> ok (\\(.*\\))\$/\\1/p" <<<"$out")
  held=$(sed -n "s/^  \\[$p\\] //p" <<<"$out")
  check "trace-as-held-$name" test -n "$traced" -a "$traced" = "$held"
}
same_text weekday-room-3 1 --room 3 RMDLLdia_sem 19960228 ab
same_text utf8-cut 0 --room "$cut" RMDLL_getcwd "" 1000
check utf8-cut-shown "${hostcall[@]}" --room "$cut" RMDLL_getcwd "" 1000 2>/dev/null | grep -q '\\303"$'
cd "$scratch" || exit 1

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

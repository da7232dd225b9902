#!/usr/bin/env bash
# The README's commands beyond hostcall's own words: ./run and ./benchmark
# say that they build only when a step of the build runs, with the build's
# own count, and nothing when nothing changed; runs at once share one build,
# and one that waits says so only while a step of another's build runs; a
# build that fails shows its log on stderr; ./check's usage.
#   commands_cases.sh TOP [BENCH]
# TOP is the repository's top folder; BENCH, the benchmark program that
# ./benchmark runs, whose help is checked when it is given.  ./run and
# ./benchmark run in a scratch tree of their own, whose linux preset builds a
# small project with a glob that CMake checks again at every build, as the
# library's does, a step that takes a second and counts its runs in the file
# slow-builds, and one that, while the FIFO gate is there, waits until it is
# written to.
set -u
top=$1 bench=${2-}
failures=0 passed=0
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rutinas-quiet-XXXXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/cmake" "$tree/host" "$tree/src" || exit 1
cp "$top/run" "$top/benchmark" "$tree/" && cp "$top/cmake/build-quietly.sh" "$top/cmake/run-options.sh" "$tree/cmake/" &&
  cp "$top/host/options.h" "$tree/host/" || exit 1
cat >"$tree/CMakePresets.json" <<'PRESETS'
{"version": 6, "configurePresets": [{"name": "linux", "generator": "Ninja", "binaryDir": "${sourceDir}/build/${presetName}"}]}
PRESETS
cat >"$tree/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(quiet C)
file(GLOB sources CONFIGURE_DEPENDS src/*.c)
add_custom_command(OUTPUT slow.c
  COMMAND sleep 1
  COMMAND sh -c "echo built >>${CMAKE_SOURCE_DIR}/slow-builds"
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/slow.in slow.c
  DEPENDS slow.in)
add_custom_command(OUTPUT gate.stamp COMMAND ${CMAKE_COMMAND} -E touch gate.stamp DEPENDS gate.in)
add_custom_command(OUTPUT gated.c
  COMMAND sh -c "[ ! -p \"$1\" ] || cat \"$1\" >/dev/null" _ ${CMAKE_SOURCE_DIR}/gate
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/gate.in gated.c
  DEPENDS gate.in gate.stamp VERBATIM)
add_executable(hostcall ${sources} ${CMAKE_BINARY_DIR}/slow.c ${CMAKE_BINARY_DIR}/gated.c)
add_executable(rutinas_bench bench.c)
PROJECT
echo 'int main(void) { return 0; }' >"$tree/bench.c"
printf '#include "shared.h"\n#include <stdio.h>\nint main(void) { puts("called"); return one() - 1; }\n' >"$tree/src/main.c"
printf '#include "shared.h"\nint one(void) { return 1; }\n' >"$tree/src/one.c"
echo 'int one(void);' >"$tree/src/shared.h"
echo 'int slow(void) { return 0; }' >"$tree/slow.in"
echo 'int gated(void) { return 0; }' >"$tree/gate.in"

# expect NAME COMMAND STDERR: the command exits 0 and says exactly STDERR on
# its error stream (a Perl pattern, the whole of it).
expect() {
  local said rc
  said=$(cd "$tree" && $2 2>&1 >/dev/null); rc=$?
  if ((rc != 0)) || ! grep -qzP -- "\\A$3\\z" <<<"$said"; then
    echo "FAIL $1: status $rc, stderr:"; echo "    ${said//$'\n'/$'\n'    }"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
expect first-run ./run 'building the linux target \(first run\)\.\.\.\n'
expect second-run ./run '\n'
expect benchmark-first ./benchmark "building the linux target's benchmarks \\(2 steps\\)\\.\\.\\.\\n"
expect benchmark-second ./benchmark '\n'
# The header that both sources include: two compilations and the link.
touch "$tree/src/shared.h"
expect changed ./run 'building the linux target \(3 steps\)\.\.\.\n'
expect unchanged ./run '\n'
# A new source: CMake runs again, which is no step of the target's, then one
# compilation and the link.
echo 'int two(void) { return 2; }' >"$tree/src/two.c"
expect glob-changed ./run 'building the linux target \(2 steps\)\.\.\.\n'
expect glob-unchanged ./run '\n'
expect benchmark-unchanged ./benchmark '\n'

# Eight runs at once with nothing to build: each answers and none says a
# word, though each waits while another checks that nothing changed.
for i in 1 2 3 4 5 6 7 8; do
  (cd "$tree" && ./run RMDLLrand >"$scratch/out$i" 2>"$scratch/err$i"; echo $? >"$scratch/rc$i") &
done
wait
quiet=true
for i in 1 2 3 4 5 6 7 8; do
  [[ $(<"$scratch/rc$i") == 0 && $(<"$scratch/out$i") == called && ! -s $scratch/err$i ]] || quiet=false
done
if $quiet; then passed=$((passed + 1)); else
  echo "FAIL quiet-at-once: each run's status, stdout, stderr:"
  for i in 1 2 3 4 5 6 7 8; do
    echo "    $(<"$scratch/rc$i") | $(tr '\n' '|' <"$scratch/out$i") | $(tr '\n' '|' <"$scratch/err$i")"
  done
  failures=$((failures + 1))
fi

# waited_on: until a process waits for a lock on a file of the tree's build/,
# as the kernel lists it in /proc/locks ("-> FLOCK ... MAJOR:MINOR:INODE"),
# or a minute has passed; whether one did.
waited_on() {
  local files=() major minor inode _
  while read -r major minor inode; do
    files+=("$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")")
  done < <(stat -c '%Hd %Ld %i' "$tree"/build/*)
  for _ in {1..600}; do
    grep -qE -- "-> FLOCK +[A-Z]+ +[A-Z]+ +[0-9]+ ($(IFS='|'; echo "${files[*]}")) " /proc/locks && return 0
    sleep 0.1
  done
  return 1
}
# open_gate FIFO: lets what reads it go on, or gives up after a minute.
# shellcheck disable=SC2016  # sh's own $1
open_gate() { timeout 60 sh -c 'echo >"$1"' _ "$1"; }

# A run that comes while another checks, and finds nothing to build, waits
# for it without a word: the other's ninja, here one that only checks, is
# held until the later run waits.
mkdir -p "$scratch/checks" && mkfifo "$scratch/checking" "$scratch/checked" || exit 1
# shellcheck disable=SC2016  # the stand-in's own variables
printf '#!/bin/sh\necho >"$CHECKING"; cat "$CHECKED" >/dev/null\n' >"$scratch/checks/ninja" &&
  chmod +x "$scratch/checks/ninja" || exit 1
(cd "$tree" && PATH=$scratch/checks:$PATH CHECKING=$scratch/checking CHECKED=$scratch/checked \
  ./run RMDLLrand >"$scratch/out1" 2>"$scratch/err1"; echo $? >"$scratch/rc1") &
timeout 60 cat "$scratch/checking" >/dev/null
(cd "$tree" && ./run RMDLLrand >"$scratch/out2" 2>"$scratch/err2"; echo $? >"$scratch/rc2") &
waited_on && blocked=true || blocked=false
open_gate "$scratch/checked"
wait
if $blocked && [[ $(cat "$scratch"/rc[12]) == $'0\n0' && $(cat "$scratch"/out[12]) == $'called\ncalled' &&
  ! -s $scratch/err1 && ! -s $scratch/err2 ]]; then passed=$((passed + 1)); else
  echo "FAIL quiet-while-checking: the later run waited: $blocked; the runs' status, stdout, stderr:"
  for i in 1 2; do echo "    $(<"$scratch/rc$i") | $(tr '\n' '|' <"$scratch/out$i") | $(tr '\n' '|' <"$scratch/err$i")"; done
  failures=$((failures + 1))
fi

# A run that comes while a step of another's build runs says that it waits,
# once, and the build it waited for leaves it nothing to do: the build is
# held at its second step, after the first has said that it builds.
mkfifo "$tree/gate" "$scratch/said1" "$scratch/said2" || exit 1
touch "$tree/gate.in"
(cd "$tree" && ./run RMDLLrand >"$scratch/out1" 2>"$scratch/said1"; echo $? >"$scratch/rc1") &
exec {said1}<"$scratch/said1"
IFS= read -r -t 60 -u "$said1" building
(cd "$tree" && ./run RMDLLrand >"$scratch/out2" 2>"$scratch/said2"; echo $? >"$scratch/rc2") &
exec {said2}<"$scratch/said2"
IFS= read -r -t 60 -u "$said2" waiting
open_gate "$tree/gate"
rest=$(cat <&"$said1"; cat <&"$said2")
exec {said1}<&- {said2}<&-
wait
rm -f "$tree/gate"
if [[ $building == 'building the linux target (4 steps)...' &&
  $waiting == "waiting for another command's build in build/linux..." && -z $rest &&
  $(cat "$scratch"/rc[12]) == $'0\n0' && $(cat "$scratch"/out[12]) == $'called\ncalled' ]]; then
  passed=$((passed + 1))
else
  echo "FAIL waits-while-building: the first said '$building', the second '$waiting', then '$rest';"
  echo "    statuses $(cat "$scratch"/rc[12] | tr '\n' ' '), stdout $(cat "$scratch"/out[12] | tr '\n' '|')"
  failures=$((failures + 1))
fi

# Eight runs at once after a change: each answers, the slow step runs once,
# and each says at most one line: that it builds (one of them at most), or
# that it waits for another's build.
touch "$tree/slow.in"
builds_before=$(wc -l <"$tree/slow-builds")
for i in 1 2 3 4 5 6 7 8; do
  (cd "$tree" && ./run RMDLLrand >"$scratch/out$i" 2>"$scratch/err$i"; echo $? >"$scratch/rc$i") &
done
wait
building=0 at_once_ok=true
for i in 1 2 3 4 5 6 7 8; do
  said=$(<"$scratch/err$i")
  case $said in
    'building the linux target (3 steps)...') building=$((building + 1)) ;;
    "waiting for another command's build in build/linux..." | '') ;;
    *) at_once_ok=false ;;
  esac
  if [[ $(<"$scratch/rc$i") != 0 || $(<"$scratch/out$i") != called ]]; then at_once_ok=false; fi
done
builds=$(($(wc -l <"$tree/slow-builds") - builds_before))
if $at_once_ok && ((building <= 1 && builds == 1)); then passed=$((passed + 1)); else
  echo "FAIL at-once: the slow step ran $builds times, $building runs said they build; each run's status, stdout, stderr:"
  for i in 1 2 3 4 5 6 7 8; do
    echo "    $(<"$scratch/rc$i") | $(tr '\n' '|' <"$scratch/out$i") | $(tr '\n' '|' <"$scratch/err$i")"
  done
  failures=$((failures + 1))
fi

# A build that fails: its log on stderr, none of it on the routine's stdout.
cp "$tree/slow.in" "$scratch/slow.in"
echo '#error this source does not compile' >>"$tree/slow.in"
out=$(cd "$tree" && ./run RMDLLrand 2>"$scratch/err"); rc=$?
if ((rc == 4)) && [[ -z $out ]] && grep -q 'this source does not compile' "$scratch/err"; then passed=$((passed + 1)); else
  echo "FAIL build-fails: status $rc, stdout:"; echo "    ${out//$'\n'/$'\n'    }"
  echo "  stderr:"; sed 's/^/    /' "$scratch/err"
  failures=$((failures + 1))
fi
cp "$scratch/slow.in" "$tree/slow.in"

# Nothing of the builds is left beside them, and a build's log that a
# killed build left is removed by the next build of its preset.
touch "$tree/build/.build-quietly-linux-left"
(cd "$tree" && ./run RMDLLrand >/dev/null 2>&1)
check_left=$(find "$tree/build" -maxdepth 1 -name '.build-quietly-*')
if [[ -z $check_left ]]; then passed=$((passed + 1)); else echo "FAIL logs left: $check_left"; failures=$((failures + 1)); fi

# ./check's help is no error; an unknown option is, before anything is done.
said=$("$top/check" --help 2>&1); rc=$?
if ((rc == 0)) && [[ $said == 'usage: ./check [-j N | --install-only]'$'\n'*'  -j N '*'--install-only'* ]]; then passed=$((passed + 1)); else
  echo "FAIL check-help: status $rc:"; echo "    ${said//$'\n'/$'\n'    }"; failures=$((failures + 1))
fi
# Each refusal names what it refuses, then gives the usage line.
while IFS='|' read -r args why; do
  read -ra argv <<<"$args"
  ((${#argv[@]})) || argv=("")
  said=$("$top/check" "${argv[@]}" 2>&1 >/dev/null); rc=$?
  if ((rc == 2)) && [[ $said == "check: $why"$'\n''usage: ./check [-j N | --install-only]' ]]; then passed=$((passed + 1)); else
    echo "FAIL check-refuses '$args': status $rc:"; echo "    ${said//$'\n'/$'\n'    }"; failures=$((failures + 1))
  fi
done <<'CASES'
|an empty argument, which is no option
--bogus|unknown option '--bogus'
-h --install-only|one option at most, not 2: -h --install-only
-j 2 --install-only|one option at most, not 2: -j 2 --install-only
-j|-j needs a number of steps
-j 0|-j takes a whole number of steps, 1 or more, not '0'
-jx|-j takes a whole number of steps, 1 or more, not 'x'
CASES

# The benchmark's help, by -h as by --help: its own part, then Google
# Benchmark's options.
if [[ -n $bench ]]; then
  long=$("$bench" --help 2>&1); rc=$?
  short=$("$bench" -h 2>&1); short_rc=$?
  if ((rc == 0 && short_rc == 0)) && [[ $short == "$long" && $long == "usage: $bench [OPTION...]"$'\n'* &&
    $long == *$'\n''  --benchmark_repetitions='* && $long == *' at most '* &&
    $long == *$'\n'"Google Benchmark's own options:"$'\n'*'[--benchmark_filter=<regex>]'* ]]; then
    passed=$((passed + 1))
  else
    echo "FAIL benchmark-help: --help status $rc, -h status $short_rc; -h said:"; echo "    ${short//$'\n'/$'\n'    }"
    failures=$((failures + 1))
  fi
fi

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

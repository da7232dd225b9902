#!/usr/bin/env bash
# hostcall as a user meets it: output, errors and exit status.
set -u
hostcall=$1
failures=0 passed=0

expect() {  # expect NAME STATUS PATTERN -- ARGS...
  local name=$1 status=$2 pattern=$3; shift 4
  local out rc
  out=$("$hostcall" "$@" 2>&1); rc=$?
  if [[ $rc -ne $status ]] || ! grep -qzP -- "$pattern" <<<"$out"; then
    echo "FAIL $name: status $rc (wanted $status)"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

expect valid-date 0 'RMDLLfecha_val -> 0\n  \[0\] 20080229\n  \[1\] 1\n$' -- RMDLLfecha_val 20080229 0
expect invalid-date 0 'RMDLLfecha_val -> 0\n  \[0\] 20070229\n  \[1\] 0\n$' -- RMDLLfecha_val 20070229 5
expect trace 0 '^  BeginCall -> ok\n  GetIntegerArg \[0\] flags 0x40020 size 4 -> ok \(20080229\)\n  GetIntegerArg \[1\] flags 0x40020 size 4 -> ok \(0\)\n  PutIntegerArg \[1\] flags 0x42000 size 4 -> ok \(1\)\n  EndCall -> ok\nRMDLLfecha_val -> 0\n' -- --trace RMDLLfecha_val 20080229 0
expect list 0 '^  \[0\] RMDLLrand\n(  \[[1-8]\] \w+\n){8}  \[9\] RMDLLdia_sem\n$' -- --list
expect text-argument-fails 1 'RMDLLfecha_val -> 1\n  \[0\] "abc"\n' -- RMDLLfecha_val abc 0
expect unknown-routine 2 "unknown routine 'RMDLLnada'; the library has: RMDLLrand, RMDLL_getcwd, .*, RMDLLdia_sem\n" -- RMDLLnada 1
expect too-large 2 "argument '2147483648' is not a 32-bit integer" -- RMDLLfecha_val 2147483648 0
expect no-library 2 '^hostcall: .*nowhere' -- --library /nowhere/librutinas.so RMDLLfecha_val 1 0
expect weekday-utf8 0 '\[1\] "Miércoles"\n$' -- RMDLLdia_sem 19960228 ""
expect getcwd 0 "\\[0\\] \"$PWD\"\n  \\[1\\] 256\n\$" -- RMDLL_getcwd "" 256
expect rand 0 '^RMDLLrand -> 0\n  \[-1\] -?[0-9]+\n$' -- RMDLLrand
expect no-routine 2 'usage: hostcall' --

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

#!/usr/bin/env bash
# The emulated machine as a test step meets it: a script's output, error
# output and exit status come back as they were, and a guest that does not
# power off is ended at the limit with a line that says so.
#   wine32vm_cases.sh MACHINE
set -u
machine=$1
failures=0 passed=0
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
result() {  # result NAME CONDITION...
  if "${@:2}"; then passed=$((passed + 1)); else echo "FAIL $1"; failures=$((failures + 1)); fi
}

# A failing script, with an argument of its own and a file put in.
echo 'in the file' >"$scratch/dato.txt"
cat >"$scratch/falla.sh" <<'SCRIPT'
echo "out: $1 $(cat /tmp/in/dato.txt)"
echo "err: $(pwd)" >&2
exit 3
SCRIPT
"$machine" run --limit 300 --cwd "$scratch" --in "$scratch/dato.txt" "$scratch/falla.sh" 'two words' \
  >"$scratch/out" 2>"$scratch/err"
status=$?
result exit-status test "$status" -eq 3
result stdout grep -qx 'out: two words in the file' "$scratch/out"
result stderr grep -qx "err: $scratch" "$scratch/err"

# A guest whose script never ends.
echo 'sleep 3600' >"$scratch/cuelga.sh"
"$machine" run --limit 60 --log "$scratch/console.log" "$scratch/cuelga.sh" >"$scratch/out" 2>"$scratch/err"
status=$?
result hang-fails test "$status" -ne 0
result hang-said grep -q "did not power off within 60 s; its console log is $scratch/console.log" "$scratch/err"
result hang-log-kept test -s "$scratch/console.log"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

#!/usr/bin/env bash
# The emulated machine as a test step meets it: a script's output, error
# output and exit status come back as they were, the guest powers off, a
# guest that does not is ended at the limit with a line that says so, and a
# run leaves nothing behind but the console log of a machine that failed.
# Its words come first: they need no boot.
#   wine32vm_cases.sh MACHINE
set -u
machine=$1
failures=0 passed=0
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
result() {  # result NAME CONDITION...
  if "${@:2}"; then passed=$((passed + 1)); else echo "FAIL $1"; failures=$((failures + 1)); fi
}
lacks() { ! grep -qiF -- "$1" "$2"; }  # lacks TEXT FILE
# says NAME STATUS TEXT COMMAND...: COMMAND exits with STATUS and its
# stderr holds TEXT.
says() {
  "${@:4}" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  result "$1" test "$status" -eq "$2"
  result "$1-said" grep -qF -- "$3" "$scratch/err"
}

# Help, usage errors, and the folders that Windows cannot name.
"$machine" --help >"$scratch/out" 2>&1
result help test $? -eq 0
for word in prepare check run --help; do
  result "help-$word" grep -q -- "^  $word" "$scratch/out"
done
"$machine" run --help >"$scratch/out" 2>&1
result run-help test $? -eq 0
for word in --cwd --share --in --limit --log --help; do
  result "run-help$word" grep -q -- "^  $word " "$scratch/out"
done
echo 'exit 0' >"$scratch/cero.sh"
says limit-missing 2 'run: --limit needs a value' "$machine" run --limit
says limit-not-number 2 "run: --limit takes a whole number of seconds, more than 0, not '1m'" \
  "$machine" run --limit 1m "$scratch/cero.sh"
says cwd-missing 2 'run: --cwd needs a value' "$machine" run --in "$scratch/cero.sh" --cwd
says log-missing 2 'run: --log needs a value' "$machine" run --log
says unknown-option 2 "run: unknown option '--limite'" "$machine" run --limite 5 "$scratch/cero.sh"
says unknown-command 2 "unknown command 'arranca'" "$machine" arranca
# Each refusal says why, before any boot; the name Windows gives is shown.
while IFS='|' read -r folder why; do
  mkdir -p "$scratch/$folder"
  says "refused: $folder" 2 "Windows cannot name $scratch/$folder: $why" "$machine" check "$scratch/$folder"
  says "run-refused: $folder" 2 "Windows cannot name $scratch/$folder: $why" \
    "$machine" run --cwd "$scratch/$folder" "$scratch/cero.sh"
done <<'CASES'
a:b|its folder 'a:b' holds a character that no Windows name may
pre*|its folder 'pre*' holds a character that no Windows name may
fin.|Windows drops the dots and spaces that end a name, so its folder 'fin.' would be another
fin |Windows drops the dots and spaces that end a name, so its folder 'fin ' would be another
con|its folder 'con' bears the name of a Windows device, CON
Lpt3.txt|its folder 'Lpt3.txt' bears the name of a Windows device, LPT3
CASES
deep=$scratch/$(printf 'carpeta%.0s/' {1..40})
mkdir -p "$deep"
says too-long 2 "and a Windows current directory has at most 258" "$machine" check "$deep"
mkdir -p "$scratch/café y más" "$scratch/com10"
for folder in "café y más" com10; do
  "$machine" check "$scratch/$folder" >"$scratch/out"
  result "named: $folder" test "$(cat "$scratch/out")" = "Z:${scratch//\//\\}\\$folder"
done

# A failing script, with an argument of its own and a file put in, in a
# folder whose name qemu would split; after it, nothing of the run is left
# in $TMPDIR.
mkdir "$scratch/tmp" "$scratch/uno, dos"
echo 'in the file' >"$scratch/dato.txt"
cat >"$scratch/falla.sh" <<'SCRIPT'
echo "out: $1 $(cat /tmp/in/dato.txt)"
echo "err: $(pwd)" >&2
exit 3
SCRIPT
TMPDIR=$scratch/tmp "$machine" run --limit 300 --cwd "$scratch/uno, dos" --in "$scratch/dato.txt" "$scratch/falla.sh" 'two words' \
  >"$scratch/out" 2>"$scratch/err"
status=$?
result exit-status test "$status" -eq 3
result stdout grep -qx 'out: two words in the file' "$scratch/out"
result stderr grep -qxF "err: /host$scratch/uno, dos" "$scratch/err"
result nothing-left test -z "$(ls -A "$scratch/tmp")"

# A script in the home folder (root's is /root, which the guest has one of
# its own of): Windows names it on Z:, and the guest powers off, with no
# kernel panic.
cat >"$scratch/casa.sh" <<'SCRIPT'
pwd
wine cmd.exe /c cd | tr -d '\r'
test -d /root/.wine && echo 'own prefix'
SCRIPT
"$machine" run --limit 300 --cwd "$HOME" --log "$scratch/console.log" "$scratch/casa.sh" >"$scratch/out" 2>"$scratch/err"
status=$?
result home-status test "$status" -eq 0
result home-out diff - "$scratch/out" <<<"/host$HOME"$'\n'"Z:${HOME//\//\\}"$'\nown prefix'
result powered-off grep -q 'reboot: Power down' "$scratch/console.log"
result no-panic lacks 'Kernel panic' "$scratch/console.log"

# A guest whose script never ends: its console log is kept in $TMPDIR, and
# the line that says so names it.
echo 'sleep 3600' >"$scratch/cuelga.sh"
TMPDIR=$scratch/tmp "$machine" run --limit 60 "$scratch/cuelga.sh" >"$scratch/out" 2>"$scratch/err"
status=$?
result hang-fails test "$status" -eq 125
log=$(sed -n 's/.*did not power off within 60 s; its console log is \(.*\)$/\1/p' "$scratch/err")
result hang-said test -n "$log"
result hang-log-kept test -s "$log"
result hang-log-alone test "$(ls -A "$scratch/tmp")" = "${log##*/}"
result hang-log-in-tmpdir test "$log" = "$scratch/tmp/${log##*/}"

# A guest that powers off before its script has ended: the same, in words
# of its own.
mkdir "$scratch/tmp2"
echo 'busybox poweroff -f; sleep 3600' >"$scratch/apaga.sh"
TMPDIR=$scratch/tmp2 "$machine" run --limit 300 "$scratch/apaga.sh" >"$scratch/out" 2>"$scratch/err"
status=$?
result early-fails test "$status" -eq 125
log=$(sed -n 's/.*stopped before the job ended (qemu status 0); its console log is \(.*\)$/\1/p' "$scratch/err")
result early-said test -n "$log"
result early-log-alone test "$(ls -A "$scratch/tmp2")" = "${log##*/}"
result early-log-kept grep -q 'reboot: Power down' "$log"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

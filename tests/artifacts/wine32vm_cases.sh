#!/usr/bin/env bash
# The emulated machine as a test step meets it: a script's output, error
# output and exit status come back as they were, the guest powers off, a
# guest that does not is ended at the limit with a line that says so, a
# signal stops a run at once, a damaged image is told from a whole one, and
# a run leaves nothing behind but the console log of a machine that failed.
# Runs resume a saved machine: runs at once each have their own random
# state, the clock is this machine's, the saved files stay as they were,
# and a saved machine that is damaged is said and saved again.  Every run
# uses a cache of the test's own, in which the image is the user's, linked.
# Its words come first: they need no boot.
# Then ./run --win32, which runs hostcall.exe there, as a user meets it.
#   wine32vm_cases.sh MACHINE
set -u
machine=$1
run=$(cd "$(dirname "$machine")/.." && pwd)/run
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
"$machine" >"$scratch/out" 2>&1
result usage test $? -eq 2
for word in prepare image check run; do
  result "usage-$word" grep -qE -- "(usage: machine|\|) $word( |\$)" "$scratch/out"
done
"$machine" --help >"$scratch/out" 2>&1
result help test $? -eq 0
for word in prepare image check run --help; do
  result "help-$word" grep -q -- "^  $word" "$scratch/out"
done
"$machine" run --help >"$scratch/out" 2>&1
result run-help test $? -eq 0
for word in --cwd --share --in --limit --log --help; do
  result "run-help$word" grep -q -- "^  $word " "$scratch/out"
done
echo 'exit 0' >"$scratch/cero.sh"
echo 'sleep 3600' >"$scratch/cuelga.sh"
says limit-missing 2 'run: --limit needs a value' "$machine" run --limit
says limit-not-number 2 "run: --limit takes a whole number of seconds, more than 0, not '1m'" \
  "$machine" run --limit 1m "$scratch/cero.sh"
says cwd-missing 2 'run: --cwd needs a value' "$machine" run --in "$scratch/cero.sh" --cwd
says log-missing 2 'run: --log needs a value' "$machine" run --log
says unknown-option 2 "run: unknown option '--limite'" "$machine" run --limite 5 "$scratch/cero.sh"
says unknown-command 2 "unknown command 'arranca'" "$machine" arranca
says log-no-folder 2 'run: --log: no folder /nonexistent/dir to keep /nonexistent/dir/console.log in' \
  "$machine" run --log /nonexistent/dir/console.log "$scratch/cero.sh"
says log-a-folder 2 "run: --log: $scratch is a folder; the log is a file" "$machine" run --log "$scratch" "$scratch/cero.sh"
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

# The image, made if need be, is whole; copies of it in a cache of their
# own, each damaged in one way, are named and found wanting by the mark
# written last when it was made.  The copies' disks are sparse files of the
# image's size: the mark holds the size of a disk too large to read whole.
"$machine" prepare >/dev/null 2>&1
image=$("$machine" image)
result image-whole test -n "$image" -a -f "$image/ready"
copy=$scratch/cache/rutinas/wine32vm/${image##*/}
while IFS=@ read -r damage why; do
  rm -rf "$copy" && mkdir -p "$copy" && cp "$image"/{vmlinuz,initrd.img,ready} "$copy/" &&
    truncate -s "$(stat -c %s "$image/disk.img")" "$copy/disk.img" && touch -r "$image/disk.img" "$copy/disk.img" ||
    exit 1
  (cd "$copy" && eval "$damage")
  XDG_CACHE_HOME=$scratch/cache "$machine" image >"$scratch/out" 2>"$scratch/err"
  status=$?
  if [[ -z $why ]]; then
    result "copy-whole" test "$status" -eq 0 -a "$(cat "$scratch/out")" = "$copy"
  else
    result "damaged: $damage" test "$status" -eq 1
    result "damaged-said: $damage" grep -qF "wine32vm: the image in $copy is damaged or incomplete: $why" "$scratch/err"
  fi
done <<CASES
:@
truncate -s 2G disk.img@its disk.img has 2147483648 bytes, not the $(stat -c %s "$image/disk.img") it was made with
dd if=/dev/zero of=disk.img bs=1M count=4 conv=notrunc status=none@its disk.img was written after it was made (modified
printf x | dd of=vmlinuz bs=1 seek=4096 conv=notrunc status=none@its vmlinuz is not the one it was made with
rm initrd.img@its initrd.img is missing
rm ready@it has no mark of a finished image
: >ready@its mark says nothing of its vmlinuz
CASES

# The cache of the runs below: the user's image, linked (no run writes it),
# with a copy of its mark and of its saved machine, which the runs below
# damage, and save again.
sc=$scratch/runs
saved=$sc/rutinas/wine32vm/${image##*/}/saved
mkdir -p "$saved" && ln -s "$image"/{vmlinuz,initrd.img,disk.img} "${saved%/saved}/" &&
  cp "$image/ready" "${saved%/saved}/" || exit 1
[[ -f $image/saved/mark ]] && cp -p "$image"/saved/{memory.zst,disk.qcow2,mark} "$saved/"
export XDG_CACHE_HOME=$sc
# Never the image made again here.
"$machine" image >/dev/null || { echo "FAIL the test's cache holds no whole image"; exit 1; }
"$machine" prepare 2>"$scratch/err"
result saved-whole test -f "$saved/mark"
# The copy is the saved machine of this cache: its mark names no folder.
result saved-copied lacks saving "$scratch/err"

# A signal stops a run at once: Ctrl-C at a terminal, which reaches the
# foreground process group (here a session of its own, its SIGINT not
# ignored, as a shell's job), and SIGTERM to the command alone.  The status
# is 128 and the signal's number, no process of the session is left (qemu
# included, which timeout keeps in a process group of its own) and nothing
# in $TMPDIR.
in_session() {  # in_session SID: the processes of the session
  local stat
  for stat in /proc/[0-9]*/stat; do
    sed 's/.*) //' "$stat" 2>/dev/null | awk -v sid="$1" -v p="${stat//[^0-9]/}" '$4 == sid { print p }'
  done
}
booting() {  # booting SID: whether qemu runs in the session
  local p
  for p in $(in_session "$1"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == qemu-system-* ]] && return 0
  done
  return 1
}
# stopped NAME SIGNAL TO AFTER COMMAND...: COMMAND, stopped by SIGNAL sent
# TO the group or the top process AFTER seconds of its machine's run.
stopped() {
  local name=$1 signal=$2 to=$3 after=$4 pid i status
  shift 4
  mkdir "$scratch/tmp-$name"
  TMPDIR=$scratch/tmp-$name setsid env --default-signal=INT "$@" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  for ((i = 0; i < 3000; i++)); do booting "$pid" && break; sleep 0.1; done
  result "$name-booting" booting "$pid"
  sleep "$after"
  if [[ $to == group ]]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
  # Waited for at most a minute, lest a run that goes on hang the test.
  for ((i = 0; i < 120; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  kill -0 "$pid" 2>/dev/null && kill -KILL -- "-$pid"
  wait "$pid"
  status=$?
  result "$name-status" test "$status" -eq $((128 + $(kill -l "$signal")))
  # A process killed may take a moment to be gone.
  for ((i = 0; i < 20; i++)); do [[ -z $(in_session "$pid") ]] && break; sleep 0.1; done
  result "$name-nothing-runs" test -z "$(in_session "$pid")"
  result "$name-nothing-left" test -z "$(ls -A "$scratch/tmp-$name")"
  result "$name-no-answer" test ! -s "$scratch/out"
}
stopped machine-ctrl-c INT group 5 "$machine" run --limit 300 "$scratch/cuelga.sh"
stopped machine-term TERM top 5 "$machine" run --limit 300 "$scratch/cuelga.sh"
# As the machine resumes.
stopped machine-hup HUP top 0.5 "$machine" run --limit 300 "$scratch/cuelga.sh"

# ./run --win32: its help and its usage errors come before any boot, in
# hostcall.exe's words and with its status, the code page's verdict on a
# text among them; a Ctrl-C stops it as it stops the machine; the next run
# answers, with hostcall.exe's status.
booted="running hostcall.exe under 32-bit Wine"
mkdir "$scratch/aqui"
(cd "$scratch/aqui" && "$run" --win32 --help) >"$scratch/out" 2>"$scratch/err"
result run-help test $? -eq 0
result run-help-windows grep -qF 'the library to load instead of rutinas.dll beside hostcall.exe' "$scratch/out"
result run-help-ansi grep -qxF 'lent in the ANSI code page, as the C runtime reads it, and shown in UTF-8.' "$scratch/out"
result run-help-not-linux lacks librutinas "$scratch/out"
# hostcall.exe checks the stack, as every 32-bit x86 hostcall does
# (wine32_suite.sh holds hostcall.exe's own help to the same line).
result run-help-stack grep -qxF 'fails, with a line that says why; 5 when the routine came back with the stack' "$scratch/out"
result run-help-no-boot lacks "$booted" "$scratch/err"
run_usage="usage: $run [--win32] [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG..."
while IFS='|' read -r args said; do
  read -ra words <<<"$args"
  (cd "$scratch/aqui" && "$run" --win32 "${words[@]}") >"$scratch/out" 2>"$scratch/err"
  result "run-refused: $args" test $? -eq 2
  result "run-refused-said: $args" grep -qxF "hostcall: $said" "$scratch/err"
  result "run-refused-usage: $args" grep -qxF "$run_usage" "$scratch/err"
  result "run-refused-no-boot: $args" lacks "$booted" "$scratch/err"
done <<'CASES'
RMDLL_mkdir 日本|position 0: '日本' has a character that the ANSI code page (1252) lacks: '日' (U+65E5)
RMDLL_mkdir a＂b|position 0: 'a＂b' has a character that the ANSI code page (1252) lacks: '＂' (U+FF02)
--room 5 RMDLL_mkdir cafés|position 0: the text takes 6 bytes with its zero byte, more than --room 5
CASES
result run-refused-made-nothing test -z "$(ls -A "$scratch/aqui")"
# A resumed run answers a second or two after its qemu starts: the signal
# goes at once.
stopped run-ctrl-c INT group 0 "$run" --win32 RMDLLrand
stopped run-term TERM top 0 "$run" --win32 RMDLLrand
"$run" --win32 RMDLLfecha_val abc 0 >"$scratch/out" 2>"$scratch/err"
result run-next-status test $? -eq 1
result run-next-out diff - "$scratch/out" <<<$'RMDLLfecha_val -> 1\n  [0] "abc"\n  [1] 0'
result run-next-said grep -qxF 'hostcall: GetIntegerArg of position 0 failed: position 0 holds a text, "abc", not an integer' "$scratch/err"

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
# Once each: the script ran once.
result stdout diff - "$scratch/out" <<<'out: two words in the file'
result stderr diff - "$scratch/err" <<<"err: /host$scratch/uno, dos"
result nothing-left test -z "$(ls -A "$scratch/tmp")"

# A script in the home folder (root's is /root, which the guest has one of
# its own of): Windows names it on Z:, and the guest powers off, with no
# kernel panic.
# Two folders shared, one's path the other's and more, the longer first (a
# list of paths joined by spaces took the shorter for one it held): both are
# there.
mkdir "$scratch/a" "$scratch/a b"
echo one >"$scratch/a/f" && echo two >"$scratch/a b/f"
cat >"$scratch/casa.sh" <<'SCRIPT'
pwd
wine cmd.exe /c cd | tr -d '\r'
test -d /root/.wine && echo 'own prefix'
cat "/host$1/a/f" "/host$1/a b/f"
mkdir "/host$1/fuera"
SCRIPT
"$machine" run --limit 300 --cwd "$HOME" --share "$scratch/a b" --share "$scratch/a" --log "$scratch/console.log" \
  "$scratch/casa.sh" "$scratch" >"$scratch/out" 2>"$scratch/err"
status=$?
result home-status test "$status" -eq 0
result home-out diff - "$scratch/out" <<<"/host$HOME"$'\n'"Z:${HOME//\//\\}"$'\nown prefix\none\ntwo'
result no-mount-warning lacks 'already mounted' "$scratch/console.log"
result powered-off grep -q 'reboot: Power down' "$scratch/console.log"
result no-panic lacks 'Kernel panic' "$scratch/console.log"
# A folder outside the run's is the guest's own.
result outside-is-the-guests test ! -e "$scratch/fuera"

# A guest whose script never ends: its console log is kept in $TMPDIR, and
# the line that says so names it.
TMPDIR=$scratch/tmp "$machine" run --limit 60 "$scratch/cuelga.sh" >"$scratch/out" 2>"$scratch/err"
status=$?
result hang-fails test "$status" -eq 125
log=$(sed -n 's/.*did not power off within 60 s; its console log is \(.*\)$/\1/p' "$scratch/err")
result hang-said test -n "$log"
result hang-log-kept test -f "$log"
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

# Two runs at once: each answers, with random bytes of its own, its exit
# status, and the file it wrote, which bears this machine's time as its
# content says the guest's clock is.
sums() { (cd "$saved" && sha256sum memory.zst disk.qcow2 mark && stat -c '%n %.9Y' memory.zst disk.qcow2 mark); }
unchanged=$(sums)
cat >"$scratch/azar.sh" <<'SCRIPT'
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n'
date +%s.%N >"reloj-$1"
exit 7
SCRIPT
pids=()
for n in 1 2; do
  "$machine" run --cwd "$scratch" "$scratch/azar.sh" "$n" >"$scratch/out-$n" 2>"$scratch/err-$n" &
  pids+=($!)
done
for n in 1 2; do
  wait "${pids[n - 1]}"
  result "at-once-status-$n" test $? -eq 7
done
for n in 1 2; do
  result "at-once-bytes-$n" grep -qxE '[0-9a-f]{32}' "$scratch/out-$n"
  result "at-once-quiet-$n" test ! -s "$scratch/err-$n"
  result "at-once-file-$n" test -s "$scratch/reloj-$n"
  # Within a second of the time at which it was written.
  # shellcheck disable=SC2016  # awk's
  result "clock-$n" awk -v m="$(stat -c %.9Y "$scratch/reloj-$n")" '{ d = $1 - m; exit !(d < 1 && d > -1) }' "$scratch/reloj-$n"
done
result at-once-differ test "$(cat "$scratch/out-1")" != "$(cat "$scratch/out-2")"
result saved-unchanged test "$(sums)" = "$unchanged"

# A saved machine that is damaged is said in one line, and saved again, and
# the run answers: one cut short, one whose mark is not this machine's, and
# one damaged where its size and time do not show, which qemu cannot resume.
echo 'echo bien' >"$scratch/bien.sh"
while IFS=@ read -r damage said; do
  (cd "$saved" && eval "$damage")
  "$machine" run "$scratch/bien.sh" >"$scratch/out" 2>"$scratch/err"
  result "saved-damaged: $damage" test $? -eq 0 -a "$(cat "$scratch/out")" = bien
  result "saved-damaged-said: $damage" grep -qF "wine32vm: the saved machine in $saved $said" "$scratch/err"
  result "saved-damaged-once: $damage" test "$(grep -c 'the saved machine in' "$scratch/err")" -eq 1
  result "saved-again: $damage" test -f "$saved/mark" -a "$(sums)" != "$unchanged"
done <<'CASES'
truncate -s 1M memory.zst@is not to be trusted: its memory.zst is not the one it was saved with (1048576 bytes
sed -i 's/^qemu .*/qemu QEMU emulator version 1.0/' mark@is not to be trusted: it was saved by QEMU emulator version 1.0, not
cp -p memory.zst m && dd if=/dev/zero of=m bs=1M seek=20 count=1 conv=notrunc status=none && touch -r memory.zst m && mv m memory.zst@could not be resumed
CASES

# A run with more folders than the saved machine has slots boots the image
# and answers.
mkdir -p "$scratch"/uno/{1,2,3,4,5}
(cd "$scratch/uno/1" && "$machine" run --share ../2 --share ../3 --share ../4 --share ../5 "$scratch/bien.sh") \
  >"$scratch/out" 2>"$scratch/err"
result many-folders test $? -eq 0 -a "$(cat "$scratch/out")" = bien
result many-folders-said grep -qF 'more than the saved machine' "$scratch/err"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

#!/usr/bin/env bash
# The emulated machine as a test step meets it, in four groups that may run
# at once, each in a cache of its own in which the image is the user's,
# linked, and the saved machine a copy of the user's:
#   words    its help and usage errors, the folders Windows cannot name and
#            a damaged image told from a whole one by its mark (no machine)
#   signals  a signal at each moment of a run or a save stops it at once,
#            with 128 plus the signal's number, and leaves nothing behind
#            but the saved machine it found; SIGKILL leaves no qemu
#   runs     a script's output, error output and exit status come back as
#            they were, with its files, folders, clock and random state;
#            a limit, a guest that powers off; ./run --win32 as a user
#            meets it
#   damage   a damaged saved machine is said and saved again, and a damaged
#            image is named with its remedy
#   faults   a part that fails (qemu, qemu-img, a read-only cache, a full
#            folder, a download, a signal while the image is made) is named
#            in one line, with the machine's own status
# A case that stops a run at a moment waits for that moment's own mark: the
# program writes each moment's name to the FIFO RUTINAS_MACHINE_MARKS names.
#   wine32vm_cases.sh MACHINE GROUP
set -u
machine=$1 group=$2
run=$(cd "$(dirname "$machine")/.." && pwd)/run
failures=0 passed=0
scratch=$(mktemp -d) || exit 1
# The shell's own exit alone: bash 5.2 may run the EXIT trap in a command
# substitution that comes after a background job was killed.
trap '[[ $BASHPID == "$$" ]] && rm -rf "$scratch"' EXIT
result() {  # result NAME CONDITION...
  if "${@:2}"; then passed=$((passed + 1)); else echo "FAIL $1"; failures=$((failures + 1)); fi
}
lacks() { ! grep -qiF -- "$1" "$2"; }  # lacks TEXT FILE
# holds TEXT FILE: FILE holds TEXT, however its lines are wrapped.
holds() { tr -s ' \n' '  ' <"$2" | grep -qF -- "$1"; }
# says NAME STATUS TEXT COMMAND...: COMMAND exits with STATUS and its
# stderr holds TEXT.
says() {
  "${@:4}" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  result "$1" test "$status" -eq "$2"
  result "$1-said" grep -qF -- "$3" "$scratch/err"
}
echo 'exit 0' >"$scratch/cero.sh"
echo 'sleep 3600' >"$scratch/cuelga.sh"
echo 'echo bien' >"$scratch/bien.sh"

# The user's image, made if need be, and a cache of the test's own that
# links it (no run writes it) and holds a copy of its saved machine, which
# the cases may damage, or none (cache_of_own nosaved).
# The image's content is read by `image' in the words group alone.
"$machine" prepare >/dev/null 2>&1 || { echo "FAIL no image could be made"; exit 1; }
image=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import image; print(image.FOLDER)' \
  "$(dirname "$machine")") || exit 1
cache=$scratch/cache
own=$cache/rutinas/wine32vm/${image##*/}
saved=$own/saved
cache_of_own() {
  rm -rf "$cache" && mkdir -p "$own" && ln -s "$image"/{vmlinuz,initrd.img,disk.img} "$own/" &&
    cp "$image/ready" "$own/" || exit 1
  [[ ${1-} == nosaved ]] || cp -pr --sparse=always "$image/saved" "$own/" || exit 1
}
# The saved files, and when they were written.
sums() { (cd "$saved" && sha256sum ram state disk.qcow2 mark && stat -c '%n %.9Y' ram state disk.qcow2 mark); }

# ended PID: whether PID has ended (a zombie has), waiting for it to as
# long as it takes: its pidfd is readable once it has.
# shellcheck disable=SC2016  # python's
ended() {
  python3 -c 'import os, select, sys
try:
    select.select([os.pidfd_open(int(sys.argv[1]))], [], [])
except ProcessLookupError:
    pass' "$1"
}

# stopped NAME SIGNAL TO MOMENT COMMAND...: COMMAND, in a session of its
# own (its SIGINT not ignored, as a shell's job), stopped by SIGNAL sent TO
# the group (as Ctrl-C at a terminal) or the top process once its mark
# MOMENT has come.  The status is 128 and
# the signal's number (SIGKILL's included), its qemu has ended, nothing is
# left in $TMPDIR (after SIGKILL, once the next run has started) and
# nothing was printed but the program's own lines,
# which the caller checks in $scratch/err.
stopped() {
  local name=$1 signal=$2 to=$3 moment=$4 pid status line qemu="" fd
  shift 4
  mkdir "$scratch/tmp-$name" && mkfifo "$scratch/marks-$name" || exit 1
  exec {fd}<>"$scratch/marks-$name"
  RUTINAS_MACHINE_MARKS=$scratch/marks-$name TMPDIR=$scratch/tmp-$name \
    setsid env --default-signal=INT "$@" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  line=""
  while [[ $line != "$moment" && $line != "$moment "* ]] && read -r -t 900 -u "$fd" line; do
    [[ $line == qemu\ * ]] && qemu=${line#qemu }
  done
  result "$name-moment" test "${line%% *}" = "$moment"
  if [[ $to == group ]]; then kill -s "$signal" -- "-$pid"; else kill -s "$signal" "$pid"; fi
  # A stopped run ends at once; one that goes on is ended at ctest's limit.
  wait "$pid"
  status=$?
  exec {fd}>&-
  result "$name-status" test "$status" -eq $((128 + $(kill -l "$signal")))
  if [[ -n $qemu ]]; then
    # SIGKILL leaves the kernel to end qemu, as the program dies; what is
    # left of it until its new parent waits for it (ctest, or a subreaper
    # such as ./check) runs no more.  A qemu that goes on is ended at ctest's
    # limit.
    result "$name-no-qemu" ended "$qemu"
  fi
  # A killed run removes nothing: the next run removes its folder.
  [[ $signal == KILL ]] && TMPDIR=$scratch/tmp-$name "$machine" run "$scratch/cero.sh" >/dev/null 2>&1
  result "$name-nothing-left" test -z "$(ls -A "$scratch/tmp-$name")"
  result "$name-no-answer" test ! -s "$scratch/out"
}

words() {
  "$machine" image >"$scratch/out" 2>&1
  result image-whole test $? -eq 0 -a "$(cat "$scratch/out")" = "$image"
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
  for word in --cwd --share --in --limit --log --failure-status --announce --help; do
    result "run-help$word" grep -q -- "^  $word\\b" "$scratch/out"
  done
  says limit-missing 2 'run: --limit needs a value' "$machine" run --limit
  says limit-not-number 2 "run: --limit takes a whole number of seconds, more than 0, not '1m'" \
    "$machine" run --limit 1m "$scratch/cero.sh"
  says failure-status-not-one 2 "run: --failure-status takes a status from 0 to 255, not '256'" \
    "$machine" run --failure-status 256 "$scratch/cero.sh"
  says cwd-missing 2 'run: --cwd needs a value' "$machine" run --in "$scratch/cero.sh" --cwd
  says log-missing 2 'run: --log needs a value' "$machine" run --log
  says unknown-option 2 "run: unknown option '--limite'" "$machine" run --limite 5 "$scratch/cero.sh"
  says unknown-command 2 "unknown command 'arranca'" "$machine" arranca
  says log-no-folder 2 'run: --log: no folder /nonexistent/dir to keep /nonexistent/dir/console.log in' \
    "$machine" run --log /nonexistent/dir/console.log "$scratch/cero.sh"
  says log-a-folder 2 "run: --log: $scratch is a folder; the log is a file" "$machine" run --log "$scratch" "$scratch/cero.sh"
  # Each refusal says why, before the machine starts, and names the folder
  # as hostcall shows a text.
  while IFS='|' read -r folder shown why; do
    eval "folder=\$'$folder'"
    mkdir -p "$scratch/$folder"
    says "refused: $shown" 2 "Windows cannot name '$scratch/$shown': $why" "$machine" check "$scratch/$folder"
    says "run-refused: $shown" 2 "Windows cannot name '$scratch/$shown': $why" \
      "$machine" run --cwd "$scratch/$folder" "$scratch/cero.sh"
  done <<'CASES'
a:b|a:b|its folder 'a:b' holds a character that no Windows name may
pre*|pre*|its folder 'pre*' holds a character that no Windows name may
t\tab|t\tab|its folder 't\tab' holds a character that no Windows name may
fin.|fin.|Windows drops the dots and spaces that end a name, so its folder 'fin.' would be another
fin |fin |Windows drops the dots and spaces that end a name, so its folder 'fin ' would be another
con|con|its folder 'con' bears the name of a Windows device, CON
Lpt3.txt|Lpt3.txt|its folder 'Lpt3.txt' bears the name of a Windows device, LPT3
bad\xff|bad\377|it is not valid UTF-8, and Windows names are Unicode
CASES
  deep=$scratch/$(printf 'carpeta%.0s/' {1..40})
  mkdir -p "$deep"
  says too-long 2 "and a Windows current directory has at most 258" "$machine" check "$deep"
  # A folder of 5,000 bytes, longer than a path may be, is named by its
  # ends and its length, in one short line.
  (cd "$scratch" && for ((i = 0; i < 220; i++)); do mkdir carpeta-de-las-rutinas && cd carpeta-de-las-rutinas || exit 1; done &&
    "$machine" check) 2>"$scratch/err"
  result too-long-named grep -qF "carpeta-de-las-rutinas/carpeta-de-las-rutinas' ($((${#scratch} + 23 * 220)) bytes)" \
    "$scratch/err"
  result too-long-short test "$(wc -l <"$scratch/err")" -eq 1 -a "$(wc -c <"$scratch/err")" -le 600
  mkdir -p "$scratch/café y más" "$scratch/com10"
  for folder in "café y más" com10; do
    "$machine" check "$scratch/$folder" >"$scratch/out"
    result "named: $folder" test "$(cat "$scratch/out")" = "Z:${scratch//\//\\}\\$folder"
  done

  # Copies of the image, each damaged in one way, are named and found
  # wanting by the mark written last when it was made.  The copies' disks
  # are sparse files of the image's size, or the image's own, linked.
  local copy=$scratch/copies/rutinas/wine32vm/${image##*/} damage why status
  while IFS=@ read -r damage why; do
    rm -rf "$copy" && mkdir -p "$copy" && cp -p "$image"/{vmlinuz,initrd.img,ready} "$copy/" &&
      truncate -s "$(stat -c %s "$image/disk.img")" "$copy/disk.img" && touch -r "$image/disk.img" "$copy/disk.img" ||
      exit 1
    (cd "$copy" && eval "$damage")
    XDG_CACHE_HOME=$scratch/copies "$machine" image >"$scratch/out" 2>"$scratch/err"
    status=$?
    if [[ -z $why ]]; then
      result "copy-whole" test "$status" -eq 0 -a "$(cat "$scratch/out")" = "$copy"
    else
      result "damaged: $damage" test "$status" -eq 1
      result "damaged-said: $damage" grep -qF "wine32vm: the image in $copy is damaged or incomplete: $why" "$scratch/err"
    fi
  done <<CASES
ln -sf "$image/disk.img" disk.img@
:@its disk.img is not the one it was made with
truncate -s 2G disk.img@its disk.img has 2147483648 bytes, not the $(stat -c %s "$image/disk.img") it was made with
dd if=/dev/zero of=disk.img bs=1M count=4 conv=notrunc status=none@its disk.img was written after it was made (modified
printf x | dd of=vmlinuz bs=1 seek=4096 conv=notrunc status=none@its vmlinuz is not the one it was made with
rm initrd.img@its initrd.img is missing
rm ready@it has no mark of a finished image
: >ready@its mark says nothing of its vmlinuz
CASES
}

signals() {
  export XDG_CACHE_HOME=$cache
  cache_of_own
  local unchanged
  unchanged=$(sums)
  stopped machine-int-before INT group run "$machine" run "$scratch/cuelga.sh"
  result machine-int-before-quiet test ! -s "$scratch/err"
  stopped machine-term-restoring TERM top qemu "$machine" run "$scratch/cuelga.sh"
  result machine-term-restoring-quiet test ! -s "$scratch/err"
  stopped machine-hup-resumed HUP top resumed "$machine" run "$scratch/cuelga.sh"
  result machine-hup-resumed-quiet test ! -s "$scratch/err"
  stopped machine-int-job INT group started "$machine" run "$scratch/cuelga.sh"
  result machine-int-job-quiet test ! -s "$scratch/err"
  stopped machine-kill-job KILL top started "$machine" run "$scratch/cuelga.sh"
  stopped run-int-restoring INT group qemu "$run" --win32 RMDLLrand
  result run-int-restoring-quiet diff - "$scratch/err" \
    <<<"running hostcall.exe under 32-bit Wine in the emulated machine..."
  stopped run-term-job TERM top started "$run" --win32 RMDLLrand
  result saved-unchanged-by-signals test "$(sums)" = "$unchanged"
  # The next run answers, with hostcall.exe's status.
  "$run" --win32 RMDLLfecha_val abc 0 >"$scratch/out" 2>"$scratch/err"
  result run-next-status test $? -eq 1
  result run-next-out diff - "$scratch/out" <<<$'RMDLLfecha_val -> 1\n  [0] "abc"\n  [1] 0'
  result run-next-said grep -qxF 'hostcall: GetIntegerArg of position 0 failed: position 0 holds a text, "abc", not an integer' "$scratch/err"

  # A save stopped as it boots leaves no saved machine, half-made or
  # otherwise, and nobody named as its maker.
  cache_of_own nosaved
  stopped save-int INT group saving "$machine" run "$scratch/bien.sh"
  result save-int-said diff - "$scratch/err" \
    <<<"wine32vm: saving the machine once (under a minute: a boot, Wine's start and the save); later runs resume it"
  result save-int-nothing-saved test -z "$(cd "$own" && ls -d saved* 2>/dev/null)"
  result save-int-no-maker test ! -e "$cache/rutinas/wine32vm/maker"
  # A saved machine whose mark does not match is said in one line and saved
  # again; stopped, that save leaves the old one as it was: one cut short,
  # and one whose mark is not this machine's.
  local case damage said
  while IFS=@ read -r case damage said; do
    cache_of_own
    (cd "$saved" && eval "$damage")
    unchanged=$(sums)
    stopped "resave-int-$case" TERM top saving "$machine" run "$scratch/bien.sh"
    result "resave-int-$case-said" grep -qF "wine32vm: the saved machine in $saved $said" "$scratch/err"
    result "resave-int-$case-once" test "$(wc -l <"$scratch/err")" -eq 1
    result "resave-int-$case-old-kept" test "$(sums)" = "$unchanged" -a -z "$(cd "$own" && ls -d saved.* 2>/dev/null)"
  done <<'CASES'
cut@truncate -s 1M state@is not to be trusted: its state is not the one it was saved with (1048576 bytes
qemu@sed -i -e 's/^qemu version .*/qemu version QEMU emulator version 1.0/' -e 's/^qemu executable .*/qemu executable \/usr\/bin\/qemu-system-x86_64 1 1/' mark@is not to be trusted: it was saved by QEMU emulator version 1.0, not
CASES
}

runs() {
  export XDG_CACHE_HOME=$cache
  cache_of_own
  local unchanged status log n pids=()
  unchanged=$(sums)
  # A failing script, with an argument of its own and a file put in, in a
  # folder whose name qemu would split; after it, nothing of the run is
  # left in $TMPDIR.
  mkdir "$scratch/tmp" "$scratch/uno, dos"
  echo 'in the file' >"$scratch/dato.txt"
  cat >"$scratch/falla.sh" <<'SCRIPT'
echo "out: $1 $(cat /tmp/in/dato.txt)"
echo "err: $(pwd)" >&2
exit 3
SCRIPT
  TMPDIR=$scratch/tmp "$machine" run --cwd "$scratch/uno, dos" --in "$scratch/dato.txt" "$scratch/falla.sh" 'two words' \
    >"$scratch/out" 2>"$scratch/err"
  status=$?
  result exit-status test "$status" -eq 3
  # Once each: the script ran once.
  result stdout diff - "$scratch/out" <<<'out: two words in the file'
  result stderr diff - "$scratch/err" <<<"err: /host$scratch/uno, dos"
  result nothing-left test -z "$(ls -A "$scratch/tmp")"
  # A script's own 126 and 127 are its own.
  echo 'exit 126' >"$scratch/126.sh"
  "$machine" run "$scratch/126.sh" >"$scratch/out" 2>"$scratch/err"
  result own-126 test $? -eq 126 -a ! -s "$scratch/err"

  # A script in the home folder (root's is /root, which the guest has one
  # of its own of): Windows names it on Z:.  Two folders shared, one's path
  # the other's and more, the longer first (a list of paths joined by spaces
  # took the shorter for one it held): both are there, and what the script
  # writes there is here as soon as the run has ended.
  mkdir "$scratch/a" "$scratch/a b"
  echo one >"$scratch/a/f" && echo two >"$scratch/a b/f"
  cat >"$scratch/casa.sh" <<'SCRIPT'
pwd
wine cmd.exe /c cd | tr -d '\r'
test -d /root/.wine && echo 'own prefix'
cat "/host$1/a/f" "/host$1/a b/f"
mkdir "/host$1/fuera"
head -c 1000000 /dev/zero >"/host$1/a/escrito"
SCRIPT
  "$machine" run --cwd "$HOME" --share "$scratch/a b" --share "$scratch/a" --log "$scratch/console.log" \
    "$scratch/casa.sh" "$scratch" >"$scratch/out" 2>"$scratch/err"
  status=$?
  result home-status test "$status" -eq 0
  result home-out diff - "$scratch/out" <<<"/host$HOME"$'\n'"Z:${HOME//\//\\}"$'\nown prefix\none\ntwo'
  result written-here test "$(stat -c %s "$scratch/a/escrito" 2>/dev/null)" = 1000000
  result no-mount-warning lacks 'already mounted' "$scratch/console.log"
  result no-panic lacks 'Kernel panic' "$scratch/console.log"
  # A folder outside the run's is the guest's own.
  result outside-is-the-guests test ! -e "$scratch/fuera"

  # A guest whose script never ends: its console log is kept in $TMPDIR,
  # and the line that says so names it.
  TMPDIR=$scratch/tmp "$machine" run --limit 30 "$scratch/cuelga.sh" >"$scratch/out" 2>"$scratch/err"
  status=$?
  result hang-fails test "$status" -eq 125
  log=$(sed -n 's/.*did not end within 30 s; its console log is \(.*\)$/\1/p' "$scratch/err")
  result hang-said test -n "$log"
  result hang-log-alone test "$(ls -A "$scratch/tmp")" = "${log##*/}"
  result hang-log-in-tmpdir test "$log" = "$scratch/tmp/${log##*/}"
  rm -f "$scratch/tmp"/*

  # A guest that powers off before its script has ended: the same, in
  # words of its own.
  echo 'busybox poweroff -f; sleep 3600' >"$scratch/apaga.sh"
  TMPDIR=$scratch/tmp "$machine" run "$scratch/apaga.sh" >"$scratch/out" 2>"$scratch/err"
  status=$?
  result early-fails test "$status" -eq 125
  log=$(sed -n 's/.*stopped before the job ended (it shut down); its console log is \(.*\)$/\1/p' "$scratch/err")
  result early-said test -n "$log"
  result early-log-alone test "$(ls -A "$scratch/tmp")" = "${log##*/}"
  result early-log-kept grep -q 'reboot: Power down' "$log"
  rm -f "$scratch/tmp"/*

  # Two runs at once: each answers, with random bytes of its own, its exit
  # status, and the file it wrote, whose content, the guest's clock, lies
  # between this machine's time just before the runs started and just
  # after they ended, as does the file's own time.
  cat >"$scratch/azar.sh" <<'SCRIPT'
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n'
date +%s.%N >"reloj-$1"
exit 7
SCRIPT
  local before after
  before=$(date +%s.%N)
  for n in 1 2; do
    "$machine" run --cwd "$scratch" "$scratch/azar.sh" "$n" >"$scratch/out-$n" 2>"$scratch/err-$n" &
    pids+=($!)
  done
  for n in 1 2; do
    wait "${pids[n - 1]}"
    result "at-once-status-$n" test $? -eq 7
  done
  after=$(date +%s.%N)
  for n in 1 2; do
    result "at-once-bytes-$n" grep -qxE '[0-9a-f]{32}' "$scratch/out-$n"
    result "at-once-quiet-$n" test ! -s "$scratch/err-$n"
    result "at-once-file-$n" test -s "$scratch/reloj-$n"
    # shellcheck disable=SC2016  # awk's
    result "clock-$n" awk -v b="$before" -v a="$after" -v m="$(stat -c %.9Y "$scratch/reloj-$n")" \
      '{ exit !(b <= $1 && $1 <= a && b <= m && m <= a) }' "$scratch/reloj-$n"
  done
  result at-once-differ test "$(cat "$scratch/out-1")" != "$(cat "$scratch/out-2")"
  result saved-unchanged test "$(sums)" = "$unchanged"

  # A run with more folders than the saved machine has slots boots the
  # image and answers.
  mkdir -p "$scratch"/uno/{1,2,3,4,5}
  (cd "$scratch/uno/1" && "$machine" run --share ../2 --share ../3 --share ../4 --share ../5 "$scratch/bien.sh") \
    >"$scratch/out" 2>"$scratch/err"
  result many-folders test $? -eq 0 -a "$(cat "$scratch/out")" = bien
  result many-folders-said grep -qF 'more than the saved machine' "$scratch/err"

  # ./run --win32: its help and its usage errors are hostcall.exe's own, in
  # the emulated machine, with its status, the code page's verdict on a
  # text among them; a directory routine's path outside the folder ./run
  # started in, which the machine alone would see, is refused before.
  local booted="running hostcall.exe under 32-bit Wine" run_usage args said words
  mkdir "$scratch/aqui"
  (cd "$scratch/aqui" && "$run" --win32 --help) >"$scratch/out" 2>"$scratch/err"
  result run-help test $? -eq 0
  result run-help-windows holds 'the library to load instead of rutinas.dll beside hostcall.exe' "$scratch/out"
  result run-help-ansi holds 'lent in the ANSI code page, as the C runtime reads it, and shown in UTF-8.' "$scratch/out"
  result run-help-not-linux lacks librutinas "$scratch/out"
  # hostcall.exe checks the stack, as every 32-bit x86 hostcall does.
  result run-help-stack holds '5 when the routine came back with the stack' "$scratch/out"
  run_usage="usage: $run [--win32] [--library PATH] [--trace] [--list] [--room N] ROUTINE ARG..."
  while IFS='|' read -r args said; do
    read -ra words <<<"$args"
    (cd "$scratch/aqui" && "$run" --win32 "${words[@]}") >"$scratch/out" 2>"$scratch/err"
    result "run-refused: $args" test $? -eq 2
    result "run-refused-said: $args" grep -qxF "$said" "$scratch/err"
    [[ $said == run:* ]] || result "run-refused-usage: $args" grep -qxF "$run_usage" "$scratch/err"
    [[ $said != run:* ]] || result "run-refused-no-machine: $args" lacks "$booted" "$scratch/err"
  done <<CASES
RMDLL_mkdir 日本|hostcall: position 0: '日本' has a character that the ANSI code page (1252) lacks: '日' (U+65E5)
RMDLL_mkdir a＂b|hostcall: position 0: 'a＂b' has a character that the ANSI code page (1252) lacks: '＂' (U+FF02)
--room 5 RMDLL_mkdir cafés|hostcall: position 0: the text takes 6 bytes with its zero byte, more than --room 5
RMDLL_mkdir /tmp/fuera|run: RMDLL_mkdir's path /tmp/fuera lies outside $scratch/aqui, the one folder of this machine that the emulated machine sees: what it does there would be lost with the run
--trace RMDLL_rmdir ../fuera|run: RMDLL_rmdir's path ../fuera lies outside $scratch/aqui, the one folder of this machine that the emulated machine sees: what it does there would be lost with the run
RMDLL_chdir C:\\windows|run: RMDLL_chdir's path C:\\windows lies outside $scratch/aqui, the one folder of this machine that the emulated machine sees: what it does there would be lost with the run
CASES
  # A text that is not UTF-8, which a Windows command line cannot carry.
  for args in "RMDLL_mkdir"$'\n'$'a\xffb' "--library"$'\n'$'x\xff.dll'$'\n'"RMDLLrand"; do
    mapfile -t words <<<"$args"
    (cd "$scratch/aqui" && "$run" --win32 "${words[@]}") >"$scratch/out" 2>"$scratch/err"
    result "run-not-utf8: ${words[0]}" test $? -eq 2
    result "run-not-utf8-said: ${words[0]}" grep -qF "is not valid UTF-8, and a Windows program's command line" "$scratch/err"
  done
  result run-refused-made-nothing test -z "$(ls -A "$scratch/aqui")"
  (cd "$scratch/aqui" && "$run" --win32 RMDLL_mkdir hecha) >"$scratch/out" 2>"$scratch/err"
  result run-made test $? -eq 0 -a -d "$scratch/aqui/hecha"
  result run-made-said diff - "$scratch/err" <<<"$booted in the emulated machine..."
  # The folder itself, named as Windows names it, is this machine's too.
  (cd "$scratch/aqui" && "$run" --win32 RMDLL_mkdir "Z:${scratch//\//\\}\\aqui\\sub/../otra") >"$scratch/out" 2>"$scratch/err"
  result run-made-windows-name test $? -eq 0 -a -d "$scratch/aqui/otra"
}

damage() {
  export XDG_CACHE_HOME=$cache
  cache_of_own
  local unchanged status
  unchanged=$(sums)
  # A saved machine damaged where its size and time do not show it, its
  # memory zeroed, which qemu cannot resume, is said in one line and saved
  # again, once, and the run answers.  (The signals group holds the words
  # for a mark that does not match, and what a stopped save leaves.)
  (cd "$saved" && cp -p ram r && truncate -s 0 r && truncate -s "$(stat -c %s ram)" r && touch -r ram r && mv r ram)
  "$machine" run "$scratch/bien.sh" >"$scratch/out" 2>"$scratch/err"
  result saved-damaged test $? -eq 0 -a "$(cat "$scratch/out")" = bien
  result saved-damaged-said grep -qF "wine32vm: the saved machine in $saved could not be resumed (qemu exited with status 1: qemu-system-x86_64: load of migration failed" "$scratch/err"
  result saved-damaged-once test "$(grep -c 'the saved machine in' "$scratch/err")" -eq 1
  result saved-damaged-saved-once test "$(grep -c 'the machine is saved' "$scratch/err")" -eq 1
  result saved-again test -f "$saved/mark" -a "$(sums)" != "$unchanged"

  # One whose memory holds 32 MiB of random bytes at 64 MiB, its size and
  # time kept, hangs before the job starts: at its bound that is said in
  # one line, it is saved again, once, and the run answers.
  cache_of_own
  (cd "$saved" && cp -p --sparse=always ram r && dd if=/dev/urandom of=r bs=1M seek=64 count=32 conv=notrunc status=none &&
    touch -r ram r && mv r ram) || exit 1
  "$machine" run "$scratch/bien.sh" >"$scratch/out" 2>"$scratch/err"
  result saved-hangs test $? -eq 0 -a "$(cat "$scratch/out")" = bien
  result saved-hangs-said test "$(grep -c "wine32vm: the saved machine in $saved .*; saving it again" "$scratch/err")" -eq 1
  result saved-hangs-saved-once test "$(grep -c 'the machine is saved' "$scratch/err")" -eq 1

  # A disk image zeroed in place, its size and time kept: the resumed
  # machine finds it before the job, and ./run --win32 names it with its
  # remedy; with no saved machine, the one save that fails does the same.
  rm "$own/disk.img" && truncate -s "$(stat -L -c %s "$image/disk.img")" "$own/disk.img" &&
    touch -r "$image/disk.img" "$own/disk.img" || exit 1
  for how in resumed saved; do
    [[ $how == saved ]] && rm -rf "$saved"
    mkdir -p "$scratch/tmp-$how"
    TMPDIR=$scratch/tmp-$how "$run" --win32 RMDLLrand >"$scratch/out" 2>"$scratch/err"
    status=$?
    result "zeroed-$how-status" test "$status" -eq 4
    result "zeroed-$how-said" grep -qxF "wine32vm: the image in $own is damaged: its disk.img is not the one it was made with; \`wine32vm/machine prepare --again' makes it again" "$scratch/err"
    result "zeroed-$how-one-log" test "$(find "$scratch/tmp-$how" -mindepth 1 | wc -l)" -eq 1
    result "zeroed-$how-no-answer" test ! -s "$scratch/out"
  done
  result zeroed-saved-once test "$(grep -c 'saving the machine' "$scratch/err")" -eq 2  # once said, once failed
}

# one_line NAME STATUS TEXT COMMAND...: COMMAND exits with STATUS, having
# said one line, which holds TEXT, and no traceback.
one_line() {
  says "$@"
  result "$1-one-line" test "$(wc -l <"$scratch/err")" -eq 1
}

faults() {
  export XDG_CACHE_HOME=$cache
  cache_of_own
  local fake=$scratch/fake none=$scratch/none small=$scratch/small ro=$scratch/ro bins tool
  mkdir -p "$fake" "$none" "$small" "$ro" "$scratch/tmp"
  # A qemu that exits at once, one that says what no monitor says, none;
  # then a save with no qemu-img.
  printf '#!/bin/sh\nexit 1\n' >"$fake/qemu-system-x86_64"
  chmod +x "$fake/qemu-system-x86_64"
  one_line qemu-exits 125 "qemu-system-x86_64 ($fake/qemu-system-x86_64) --version exited with status 1" \
    env PATH="$fake:$PATH" "$machine" run "$scratch/bien.sh"
  result qemu-exits-remedy grep -qF "./check --install-only' installs it" "$scratch/err"
  (cd "$scratch" && PATH=$fake:$PATH "$run" --win32 RMDLLrand) >"$scratch/out" 2>"$scratch/err"
  result qemu-exits-run test $? -eq 4 -a ! -s "$scratch/out"
  result qemu-exits-run-said grep -qF "qemu-system-x86_64 ($fake/qemu-system-x86_64)" "$scratch/err"
  cat >"$fake/qemu-system-x86_64" <<'QEMU'
#!/bin/sh
[ "$1" = --version ] && exec /usr/bin/qemu-system-x86_64 --version
for a; do case $a in socket,id=qmp,fd=*) fd=${a##*=} ;; esac; done
eval "echo 'no monitor says this' >&$fd"
exec sleep 3600
QEMU
  one_line qemu-garbage 125 "said on its monitor what is no answer of a monitor ('no monitor says this')" \
    env PATH="$fake:$PATH" "$machine" run "$scratch/bien.sh"
  one_line qemu-none 125 "qemu-system-x86_64 is not on the PATH (qemu-system-x86); \`./check --install-only' installs it" \
    env PATH="$none" "$machine" run "$scratch/bien.sh"
  bins=$scratch/bins
  mkdir -p "$bins"
  for tool in qemu-system-x86_64 rm umount; do ln -s "$(command -v "$tool")" "$bins/$tool"; done
  cache_of_own nosaved
  one_line qemu-img-none 125 "qemu-img is not on the PATH (qemu-utils)" env PATH="$bins" "$machine" run "$scratch/bien.sh"

  # A read-only cache; a $TMPDIR with no room for the files put in; a cache
  # with no room for a saved machine, or for an image: mounted, as the
  # image's making is, by root alone.
  if ((EUID != 0)); then
    echo "not root: the cases that mount a folder or make an image are left out"
    return
  fi
  cache_of_own
  mount --bind "$cache" "$ro" && mount -o remount,ro,bind "$ro" || exit 1
  one_line cache-read-only 125 "$ro/rutinas/wine32vm is on a read-only file system" \
    env XDG_CACHE_HOME="$ro" "$machine" run "$scratch/bien.sh"
  umount "$ro"
  mount -t tmpfs -o size=4m rutinas-small "$small" || exit 1
  head -c 8M /dev/zero >"$scratch/grande"
  one_line tmp-full 125 "no room left in $small while filling a run's folder" \
    env TMPDIR="$small" "$machine" run --in "$scratch/grande" "$scratch/bien.sh"
  result tmp-full-nothing-left test -z "$(ls -A "$small")"
  mkdir -p "$small/rutinas/wine32vm/${image##*/}" &&
    ln -s "$image"/{vmlinuz,initrd.img,disk.img} "$small/rutinas/wine32vm/${image##*/}/" &&
    cp "$image/ready" "$small/rutinas/wine32vm/${image##*/}/" || exit 1
  one_line save-no-room 125 "the saved machine needs about" env XDG_CACHE_HOME="$small" "$machine" run "$scratch/bien.sh"
  result save-no-room-what grep -qF "free in $small/rutinas/wine32vm/${image##*/}, which has" "$scratch/err"
  rm -rf "${small:?}/rutinas"
  one_line image-no-room 1 "making the image needs about" env XDG_CACHE_HOME="$small" "$machine" prepare
  umount "$small"

  # An image step stopped by a signal ends with it; one whose download
  # fails names what it could not download, having first removed what the
  # stopped one left, and leaves nothing half made itself.
  printf '#!/bin/sh\nexec sleep 3600\n' >"$fake/mmdebstrap"
  chmod +x "$fake/mmdebstrap"
  stopped image-int INT group step env XDG_CACHE_HOME="$scratch/new" PATH="$fake:$PATH" "$machine" prepare
  printf '#!/bin/sh\necho "E: Failed to fetch http://mirror.invalid/pool/w/wine32.deb  Connection failed" >&2\nexit 1\n' \
    >"$fake/mmdebstrap"
  XDG_CACHE_HOME=$scratch/new PATH=$fake:$PATH "$machine" prepare >"$scratch/out" 2>"$scratch/err"
  result download-fails test $? -eq 1
  result download-fails-said grep -qF "http://mirror.invalid/pool/w/wine32.deb could not be downloaded" "$scratch/err"
  result download-fails-no-traceback lacks Traceback "$scratch/err"
  result nothing-half-made test -z "$(cd "$scratch/new/rutinas/wine32vm" && ls -d ./*.making.* maker 2>/dev/null)"
}

"$group"
echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]

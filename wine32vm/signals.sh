# shellcheck shell=bash
# Sourced by wine32vm/machine and ./run: a signal (Ctrl-C, SIGTERM or
# SIGHUP) stops the script at once, with all it started, and the script
# ends by the signal itself, as its caller expects (status 128 plus the
# signal's number).  What takes long runs in the background while the
# script waits for it (start_child and wait_child, or wait_for), since bash
# runs a trap only once the command in the foreground has ended; qemu
# among it, which timeout keeps in a process group of its own, out of
# reach of a terminal's Ctrl-C.
# From the caller: stopped, a function that removes what the script made.
child=
trap 'stop INT' INT
trap 'stop TERM' TERM
trap 'stop HUP' HUP
start_child() { "$@" & child=$!; }  # start_child COMMAND...
wait_child() {  # wait_child: the status of the command start_child started
  local status=0
  wait "$child" || status=$?
  child=
  return "$status"
}
wait_for() { start_child "$@"; wait_child; }  # wait_for COMMAND...: COMMAND's status

# end PID: ends PID and every process under it.  Each is stopped before its
# children are read, so that none escapes by being started meanwhile; all
# are then sent SIGTERM, and any left 5 seconds later is killed (a script
# among them, such as wine32vm/machine under ./run, has that long to
# remove what it made).
# shellcheck disable=SC2317  # reached from the traps
end() {
  local -a pids=("$1")
  local i=0 p
  while ((i < ${#pids[@]})); do
    kill -STOP "${pids[i]}" 2>/dev/null
    # shellcheck disable=SC2207  # numbers
    pids+=($(cat /proc/"${pids[i]}"/task/*/children 2>/dev/null))
    i=$((i + 1))
  done
  kill -TERM "${pids[@]}" 2>/dev/null
  kill -CONT "${pids[@]}" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    running "${pids[@]}" || break
    sleep 0.05
  done
  for p in "${pids[@]}"; do running "$p" && kill -KILL "$p" 2>/dev/null; done
  wait "$1" 2>/dev/null
}

# running PID...: whether any of them still runs (an ended child of this
# script stays until it is waited for).
# shellcheck disable=SC2317  # reached from the traps
running() {
  local p state
  for p; do
    state=$(sed 's/.*) \(.\).*/\1/' "/proc/$p/stat" 2>/dev/null) && [[ $state != Z ]] && return 0
  done
  return 1
}

# shellcheck disable=SC2317  # reached from the traps
stop() {  # stop SIGNAL
  set +e  # a process already gone is no failure here
  trap '' INT TERM HUP
  [[ -z $child ]] || end "$child"
  stopped
  trap - "$1"
  kill -s "$1" "$BASHPID"
  # Ignored: an INT ignored from the start, as in a background job.
  exit $((128 + $(kill -l "$1")))
}

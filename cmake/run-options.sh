# Sourced by ./run: takes ./run's own option, --win32, from among hostcall's
# options, wherever it stands there.  The options end where hostcall ends
# them, at the routine's name or at --; every argument after that is lent as
# it stands, "--win32" too.  An option that takes a value (a row of
# host/options.h with a value's name) takes the next argument as its value
# unless it is written after =.
#   run_options ARG...
# sets win32 to true or false, hostcall_args to the arguments without that
# --win32 and routine_at to the index in hostcall_args where the options end.
# A second --win32 is left in, for hostcall to refuse.
# shellcheck shell=bash
run_options_valued=" $(sed -n 's/^OPTION("\(--[a-z0-9-]*\)", "[^"]\{1,\}".*/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../host/options.h" | tr '\n' ' ')"
run_options() {
  win32=false
  hostcall_args=()
  while (($#)) && [[ $1 == -* && $1 != -- ]]; do
    if [[ $1 == --win32 ]] && ! $win32; then
      win32=true
    elif [[ $run_options_valued == *" $1 "* ]] && (($# > 1)); then
      hostcall_args+=("$1" "$2")
      shift
    else
      hostcall_args+=("$1")
    fi
    shift
  done
  routine_at=${#hostcall_args[@]}
  [[ ${1-} != -- ]] || routine_at=$((routine_at + 1))
  hostcall_args+=("$@")
}

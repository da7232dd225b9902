# Sourced by ./run: takes ./run's own option, --win32, from among hostcall's
# options, wherever it stands there.  The options end where hostcall ends
# them, at the routine's name or at --; every argument after that is lent as
# it stands, "--win32" too.  --library and --room take the next argument as
# their value unless it is written after =.
#   run_options ARG...
# sets win32 to true or false and hostcall_args to the arguments without that
# --win32.  A second --win32 is left in, for hostcall to refuse.
# shellcheck shell=bash
run_options() {
  win32=false
  hostcall_args=()
  while (($#)) && [[ $1 == -* && $1 != -- ]]; do
    case $1 in
      --win32)
        if $win32; then hostcall_args+=("$1"); else win32=true; fi ;;
      --library | --room)
        hostcall_args+=("$1")
        if (($# > 1)); then shift; hostcall_args+=("$1"); fi ;;
      *) hostcall_args+=("$1") ;;
    esac
    shift
  done
  hostcall_args+=("$@")
}

# shellcheck shell=bash
# What ./run --win32 runs in the emulated machine: hostcall.exe, put in
# with the DLL beside it, under the name ./run goes by.
#   hostcall.sh RUN ARG...
run=$1
shift
RUTINAS_RUN=$run exec wine /tmp/in/hostcall.exe "$@"

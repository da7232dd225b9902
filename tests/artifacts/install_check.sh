#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives the library, hostcall and the
# header, nothing else, and the installed hostcall calls the installed library.
#   install_check.sh CMAKE BUILD BINDIR LIBDIR INCLUDEDIR HEADER
set -u
cmake=$1 build=$2 bindir=$3 libdir=$4 includedir=$5 header=$6  # BINDIR to INCLUDEDIR relative
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
installed=$(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "./$bindir/hostcall" "./$includedir/rutinas.h" "./$libdir/librutinas.so" | sort | tr '\n' ' ')
[[ $installed == "$wanted" ]] || fail "installed: $installed; wanted: $wanted"
cmp -s "$prefix/$includedir/rutinas.h" "$header" || fail "$includedir/rutinas.h is not $header"
out=$("$prefix/$bindir/hostcall" RMDLLfecha_val 20080229 0 2>&1)
[[ $out == $'RMDLLfecha_val -> 0\n  [0] 20080229\n  [1] 1' ]] || fail "installed hostcall: $out"

echo "$failures failed"
[[ $failures -eq 0 ]]

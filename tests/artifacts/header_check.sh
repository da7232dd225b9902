#!/usr/bin/env bash
# The interface header as the compilers of hosts take it: every C standard
# from C89 and every C++ standard from C++98, with gcc, clang and both
# mingw-w64 compilers, and clang as Microsoft's compiler reads it (its target,
# its own freestanding headers, no system headers) and as Microsoft's 2008
# compiler, which has no <stdint.h>, reads it (_MSC_VER 1500, clang's
# stddef.h its only header), without a warning.  A copy of it with one slot
# too few before GetIntegerArg, so that every later operation sits one word
# early, must fail in each of them on the layout assertion that names
# GetIntegerArg.
# usage: header_check.sh HEADER
set -u
header=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/good" "$work/wrong"
cp "$header" "$work/good/rutinas.h"
sed 's/slots_29_37\[9\]/slots_29_37[8]/' "$header" >"$work/wrong/rutinas.h"
if cmp -s "$header" "$work/wrong/rutinas.h"; then
  echo "FAIL the wrong copy is the header itself: slots_29_37[9] is no longer there"
  exit 1
fi

msvc="--target=i686-pc-windows-msvc -ffreestanding -nostdlibinc"
# Microsoft's compilers before 2010 have a <stddef.h> and no <stdint.h>.  The
# compilers run in the work folder and name the folder relative to it, so
# that no word of the list holds a space.
mkdir "$work/msvc2008"
resource=$(clang -print-resource-dir)/include
cp "$resource/stddef.h" "$resource/__stddef_max_align_t.h" "$work/msvc2008/" || exit 1
cd "$work" || exit 1
msvc2008="--target=i686-pc-windows-msvc -fms-compatibility-version=15.00 -nostdinc -isystem msvc2008"
read -ra msvc2008_words <<<"$msvc2008"
if echo '#include <stdint.h>' | clang "${msvc2008_words[@]}" -fsyntax-only -x c - 2>/dev/null; then
  echo "FAIL clang $msvc2008 finds a <stdint.h>: it is no longer the 2008 compiler's view"
  exit 1
fi
compilers=(  # the C compiler, then the C++ one; each word list split on spaces
  "gcc" "g++"
  "clang" "clang++"
  "i686-w64-mingw32-gcc-win32" "i686-w64-mingw32-g++-win32"
  "x86_64-w64-mingw32-gcc-win32" "x86_64-w64-mingw32-g++-win32"
  "clang $msvc" "clang++ $msvc"
  "clang $msvc2008" "clang++ $msvc2008"
)
flags=(-Wall -Wextra -pedantic -Werror -fsyntax-only)
c_standards=(c89 c99 c11 c17 c2x)
cxx_standards=(c++98 c++11 c++17 c++20)

modes=0 passed=0 failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
first_error() { grep -m1 -E 'error|warning' <<<"$1" || echo "${1:-no output}"; }
# compile DIR LANGUAGE STANDARD COMPILER...: a host's source that includes
# DIR/rutinas.h; its diagnostics on stdout.
compile() {
  local dir=$1 language=$2 standard=$3
  shift 3
  echo '#include "rutinas.h"' |
    "$@" -std="$standard" "${flags[@]}" -I "$dir" -x "$language" - 2>&1
}
check() {
  local language=$1 standard=$2 out before=$failures
  shift 2
  modes=$((modes + 1))
  if ! out=$(compile "$work/good" "$language" "$standard" "$@") || [[ -n $out ]]; then
    fail "$* -std=$standard: $(first_error "$out")"
  fi
  if out=$(compile "$work/wrong" "$language" "$standard" "$@"); then
    fail "$* -std=$standard: the copy one slot off compiles"
  elif [[ $out != *GetIntegerArg* ]]; then
    fail "$* -std=$standard: the copy one slot off fails elsewhere: $(first_error "$out")"
  fi
  [[ $failures -eq $before ]] && passed=$((passed + 1))
}

for ((i = 0; i < ${#compilers[@]}; i += 2)); do
  read -ra cc <<<"${compilers[i]}"
  read -ra cxx <<<"${compilers[i + 1]}"
  for tool in "${cc[0]}" "${cxx[0]}"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (./check installs it)"
  done
  for standard in "${c_standards[@]}"; do check c "$standard" "${cc[@]}"; done
  for standard in "${cxx_standards[@]}"; do check c++ "$standard" "${cxx[@]}"; done
done

echo "$passed of $modes modes take the header without a warning and refuse the copy one slot off"
[[ $failures -eq 0 ]]

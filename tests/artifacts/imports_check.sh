#!/usr/bin/env bash
# The shared library asks the C library for its six calls and nothing else:
# no allocator, no C++ runtime.
set -u
lib=$1
allowed='^(chdir|getcwd|mkdir|rand|rmdir|strcpy)$'
status=0
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [[ $needed != libc.so.6 ]]; then echo "needs: $needed (only libc.so.6 expected)"; status=1; fi
while read -r name; do
  [[ $name =~ $allowed ]] || { echo "unexpected import: $name"; status=1; }
done < <(nm -D --undefined-only "$lib" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}')
[[ $status -eq 0 ]] && echo "imports: libc's chdir, getcwd, mkdir, rand, rmdir, strcpy at most"
exit $status

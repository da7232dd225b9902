#!/usr/bin/env bash
# The shared library asks the C library for the calls that the row of
# librutinas.so in the table of imports of DOCUMENT (docs/developers.md)
# names, and for nothing else: no allocator, no C++ runtime.
#   imports_check.sh LIBRARY DOCUMENT
set -u
lib=$1 document=$2
tick='`'
row=$(grep -P "^\\| ${tick}librutinas\\.so${tick} \\| " "$document")
[[ $(wc -l <<<"$row") -eq 1 && -n $row ]] || { echo "$document: no single row of librutinas.so in its table of imports"; exit 1; }
from=$(cut -d'|' -f3 <<<"$row" | tr -d ' `')
wanted=$(cut -d'|' -f4 <<<"$row" | grep -oP "$tick\\K\\w+(?=$tick)" | sort)
status=0
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [[ $needed != "$from" ]]; then echo "needs: $needed (only $from, as $document says)"; status=1; fi
imported=$(nm -D --undefined-only "$lib" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}' | sort)
while read -r name; do
  [[ -n $name ]] && { echo "unexpected import: $name (not in the table of imports of $document)"; status=1; }
done < <(comm -13 <(echo "$wanted") <(echo "$imported"))
while read -r name; do
  [[ -n $name ]] && { echo "$name is no longer imported: drop it from the table of imports of $document"; status=1; }
done < <(comm -23 <(echo "$wanted") <(echo "$imported"))
list=$(paste -sd, <<<"$wanted")
[[ $status -eq 0 ]] && echo "imports: $from's ${list//,/, }, as $document says"
exit $status

#!/usr/bin/env bash
# Compiler launcher for targets with a precompiled header: runs the compile,
# and when it wrote a .gch (GCC) or .pch (clang), writes <gch>.sum from the command line (the
# source tree's path left out, as ccache does) and the contents of every
# file the compiler read, listed in its dependency file.
set -euo pipefail
"$@"
out="" deps="" prev=""
for arg in "$@"; do
  case "$prev" in
    -o) out=$arg ;;
    -MF) deps=$arg ;;
  esac
  prev=$arg
done
case "$out" in
  *.gch | *.pch) ;;
  *) exit 0 ;;
esac
[ -n "$deps" ] && [ -f "$deps" ] || { rm -f "$out.sum"; exit 0; }
base=${CCACHE_BASEDIR:-}
{
  if [ -n "$base" ]; then printf '%s\n' "$@" | sed "s|$base||g"; else printf '%s\n' "$@"; fi
  sed -e 's/^[^:]*://' -e 's/\\$//' "$deps" | tr ' ' '\n' | sed '/^$/d' | sort -u \
    | while read -r file; do cat "$file"; done
} | sha256sum | cut -d' ' -f1 > "$out.sum.tmp"
mv "$out.sum.tmp" "$out.sum"

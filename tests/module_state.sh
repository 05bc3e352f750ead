#!/usr/bin/env bash
# The engine's libraries hold no mutable state of their own: every object they
# define in writable memory is one of the read-only tables below, made once on
# first use (the guards of those are the compiler's), the canvases' stamp
# counter, an atomic that only hands out numbers, or the vtables of the
# parallel update's threads' start routines (written by the loader alone).
# Anything else written at namespace scope or in a function's statics would be
# shared by every flock of the process, so it is reported here.
set -euo pipefail
allowed='^(vtable|typeinfo) for std::thread::_State_impl<|guard variable for |::__digits$|^SettingInfos\(\)::infos$|^DefaultSettings\(\)::defaults$|^\(anonymous namespace\)::Entries\(\)::entries$|^MeasureNames\[abi:cxx11\]\(\)::names$|^\(anonymous namespace\)::LastStamp$'
status=0
for lib in "$@"; do
  found=$("${NM:-nm}" -C --defined-only "$lib" | awk '$2 ~ /^[bBdD]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
          grep -Ev "$allowed" || true)
  if [ -n "$found" ]; then
    echo "$(basename "$lib"): writable objects of its own:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
done
[ $status = 0 ] && echo "no mutable state in: $(for l in "$@"; do basename "$l"; done | tr '\n' ' ')"
exit $status

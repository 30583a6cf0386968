#!/bin/sh
# Runs each table program of this folder with the pivon runner and with lua5.4 and prints,
# for each, the best wall time of RUNS runs (default 3) and the peak resident memory
# (/usr/bin/time's %M, in KB) of both, and their ratios (pivon / Lua). These programs stay out
# of the geometric mean of ../run_vs_lua.sh: they measure table storage, not the language.
# Usage: bench/script_vm/tables/run_vs_lua.sh [path/to/pivon_run]   (default: build-rel/tools/pivon_run/pivon_run)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
runner=${1:-$root/build-rel/tools/pivon_run/pivon_run}
runs=${RUNS:-3}
[ -x "$runner" ] || { echo "no runner at $runner (build tools/pivon_run in a Release tree)" >&2; exit 1; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }

# measure CMD...: "<best ms> <largest peak KB>" over $runs runs; fails when the program fails.
measure() {
  best=
  peak=0
  i=0
  while [ $i -lt "$runs" ]; do
    start=$(date +%s%N)
    kb=$( { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -n 1)
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
    i=$((i + 1))
  done
  echo "$best $peak"
}

cd "$here"
printf '%-16s %9s %9s %7s %10s %10s %7s\n' program pivon_ms lua_ms ratio pivon_kb lua_kb ratio
for nut in *.nut; do
  name=${nut%.nut}
  want=$(lua5.4 "$name.lua")
  got=$("$runner" "$nut")
  if [ "$want" != "$got" ]; then
    echo "$name: outputs differ (pivon '$got', lua '$want')" >&2
    exit 1
  fi
  set -- $(measure "$runner" "$nut") $(measure lua5.4 "$name.lua")
  awk -v n="$name" -v pm="$1" -v pk="$2" -v lm="$3" -v lk="$4" 'BEGIN {
    printf "%-16s %9d %9d %6.2fx %10d %10d %6.2fx\n", n, pm, lm, (pm < 1 ? 1 : pm) / (lm < 1 ? 1 : lm), pk, lk, pk / lk }'
done

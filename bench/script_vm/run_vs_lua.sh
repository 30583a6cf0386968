#!/bin/sh
# Runs each benchmark program of lang/ with the pivon runner and with lua5.4 (the speed
# reference; the Lua programs are written here as equivalents) and prints the time of each,
# their ratio (pivon / Lua; below 1 means pivon is faster) and the geometric mean of the ratios.
# Each time is the best of RUNS runs (default 3), process start included.
# Usage: bench/script_vm/run_vs_lua.sh [path/to/pivon_run]   (default: build-rel/tools/pivon_run/pivon_run)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runner=${1:-$root/build-rel/tools/pivon_run/pivon_run}
runs=${RUNS:-3}
[ -x "$runner" ] || { echo "no runner at $runner (build tools/pivon_run in a Release tree)" >&2; exit 1; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 1; }

# best_ms CMD...: the shortest wall time in milliseconds of $runs runs; fails when the
# program fails.
best_ms() {
  best=
  i=0
  while [ $i -lt "$runs" ]; do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    i=$((i + 1))
  done
  echo "$best"
}

cd "$here/lang"
printf '%-14s %10s %10s %8s\n' program pivon_ms lua_ms ratio
ratios=
for nut in *.nut; do
  name=${nut%.nut}
  want=$(lua5.4 "$name.lua")
  got=$("$runner" "$nut")
  if [ "$want" != "$got" ]; then
    echo "$name: outputs differ (pivon '$got', lua '$want')" >&2
    exit 1
  fi
  p=$(best_ms "$runner" "$nut")
  l=$(best_ms lua5.4 "$name.lua")
  r=$(awk -v p="$p" -v l="$l" 'BEGIN { if (l < 1) l = 1; if (p < 1) p = 1; printf "%.2f", p / l }')
  printf '%-14s %10d %10d %7sx\n' "$name" "$p" "$l" "$r"
  ratios="$ratios $r"
done
echo "$ratios" | awk '{ s = 0; for (i = 1; i <= NF; i++) s += log($i); printf "geometric mean %.2fx over %d programs\n", exp(s / NF), NF }'

#!/bin/sh
# Times the reference programs of the script VM benchmarks in lua5.4 and luac5.4 (a speed
# reference only; the programs are written here, equivalent to those of the benchmarks).
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
t() { /usr/bin/time -f "%e s  $1" lua5.4 -e "$2"; }
t "fib(30)" 'function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end print(fib(30))'
t "loop 1e8 (numeric for)" 'local s = 0 for i = 0, 100000000 - 1 do s = s + i end print(s)'
t "loop 1e8 (while)" 'local s, i = 0, 0 while i < 100000000 do s = s + i i = i + 1 end print(s)'
# The large script of BM_CompileLargeScript, in Lua.
lua5.4 -e '
local out = {}
for i = 0, 1999 do
  local p = i > 0 and i - 1 or 0
  out[#out + 1] = "function f" .. i .. "(a, b)\n" ..
    "  local t = {x = a, y = b, z = \"s" .. i .. "\"}\n" ..
    "  local s = 0\n" ..
    "  for i = 0, a - 1 do\n" ..
    "    if i % 2 == 0 then s = s + i * b else s = s - t.x end\n" ..
    "  end\n" ..
    "  return s + f" .. p .. "(a - 1, b)\n" ..
    "end\n"
end
io.write(table.concat(out))' > "$tmp/large.lua"
start=$(date +%s%N)
for i in 1 2 3 4 5 6 7 8 9 10; do luac5.4 -p "$tmp/large.lua"; done
end=$(date +%s%N)
echo "$(( (end - start) / 10000000 )) ms per run  luac5.4 -p large script (mean of 10, process start included)"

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
t "closure counter 1e7" 'local function counter() local c = 0 return function() c = c + 1 return c end end local f, r = counter(), 0 for i = 1, 10000000 do r = f() end print(r)'
t "try/catch 1e6 (pcall)" 'local function fail(i) error(i, 0) end local n = 0 for i = 0, 999999 do local ok, e = pcall(fail, i) if not ok then n = n + (e & 1) end end print(n)'
t "foreach array 1e7 (ipairs)" 'local a = {} for i = 1, 1000000 do a[i] = 1 end local s = 0 for k = 1, 10 do for i, v in ipairs(a) do s = s + v end end print(s)'
t "method calls 1e7" 'local Acc = {} Acc.__index = Acc function Acc:add(x) self.total = self.total + x return self.total end local a, r = setmetatable({total = 0}, Acc), 0 for i = 1, 10000000 do r = a:add(1) end print(r)'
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

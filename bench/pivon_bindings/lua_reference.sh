#!/bin/sh
# The outside reference for bindings_bench: the same 100000-call loop in Lua 5.4, calling a C
# function of its library (math.max) and writing a table field, timed by the interpreter
# itself (best of 3 runs, in milliseconds).
set -e
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 1; }
lua5.4 - <<'LUA'
local N = 100000
local function best(f)
  local b = math.huge
  for _ = 1, 3 do
    local t0 = os.clock()
    f()
    b = math.min(b, os.clock() - t0)
  end
  return b * 1000
end
local max = math.max
print(string.format("lua C function calls: %.2f ms", best(function()
  local s = 0
  for i = 0, N - 1 do s = max(s, i) end
end)))
local t = {speed = 0}
print(string.format("lua table field writes: %.2f ms", best(function()
  for i = 0, N - 1 do t.speed = i end
end)))
LUA

#!/bin/sh
# The outside reference for math_bench: the same 100000-iteration loops in Lua 5.4 with
# vectors and matrices as tables and the operations as Lua functions (each creating a new
# table, as the script classes create new instances), timed by the interpreter itself (best
# of 5 runs, in milliseconds).
set -e
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 1; }
lua5.4 - <<'LUA'
local N = 100000
local function best(f)
  local b = math.huge
  for _ = 1, 5 do
    local t0 = os.clock()
    f()
    b = math.min(b, os.clock() - t0)
  end
  return b * 1000
end
local function p3(x, y, z) return {x = x, y = y, z = z} end
local function add(a, b) return p3(a.x + b.x, a.y + b.y, a.z + b.z) end
local function scale(a, k) return p3(a.x * k, a.y * k, a.z * k) end
local function cross(a, b) return p3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x) end
local function dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z end
local function tm_dir(m, p)
  local c0, c1, c2 = m[1], m[2], m[3]
  return p3(c0.x * p.x + c1.x * p.y + c2.x * p.z, c0.y * p.x + c1.y * p.y + c2.y * p.z, c0.z * p.x + c1.z * p.y + c2.z * p.z)
end
local function tm_point(m, p) return add(tm_dir(m, p), m[4]) end

print(string.format("lua Point3 arithmetic: %.2f ms", best(function()
  local a, b, s = p3(1, 2, 3), p3(0.5, 0.25, 2), 0.0
  for i = 0, N - 1 do
    local c = scale(add(a, b), 0.5)
    local d = cross(c, b)
    s = s + dot(d, a)
  end
  return s
end)))
print(string.format("lua TMatrix transforms: %.2f ms", best(function()
  local m = {p3(0, 1, 0), p3(-1, 0, 0), p3(0, 0, 1), p3(1, 2, 3)}
  local p, s = p3(1, 1, 1), 0.0
  for i = 0, N - 1 do
    local q = tm_point(m, p)
    local r = tm_dir(m, q)
    s = s + r.x
  end
  return s
end)))
LUA

-- Speed reference for bench_pv_closure_stream_bench: lua5.4 dumps and loads a chunk of 64
-- functions, each with 20 string and 10 integer constants and about 200 instructions.
-- Run: lua5.4 bench/script_vm/closure_stream_reference.lua
local parts = {}
for n = 0, 63 do
  local body = {}
  for i = 0, 19 do
    body[#body + 1] = string.format("local s%d = 'name_of_field_%d'", i, n * 100 + i)
  end
  for i = 0, 9 do
    body[#body + 1] = string.format("t[%d] = %d", i % 5, n * 1000 + i)
  end
  for i = 0, 49 do
    body[#body + 1] = string.format("a = b; b = t[%d]", i % 5)
  end
  parts[#parts + 1] = string.format("local function function%d(a, b)\nlocal t = {}\n%s\nend", n,
    table.concat(body, "\n"))
end
local chunk = assert(load(table.concat(parts, "\n")))

local function timed(label, rounds, f)
  local t0 = os.clock()
  for _ = 1, rounds do f() end
  local per = (os.clock() - t0) / rounds
  print(string.format("%-12s %10.1f us", label, per * 1e6))
end

local dumped = string.dump(chunk)
print(string.format("stream bytes %d", #dumped))
timed("dump", 2000, function() return string.dump(chunk) end)
timed("load", 2000, function() return load(dumped, "bench", "b") end)

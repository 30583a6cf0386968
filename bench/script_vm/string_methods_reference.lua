-- Speed reference for bench_pv_string_methods_bench: the same 200000-call loops with the
-- nearest lua5.4 built-ins. Run: lua5.4 bench/script_vm/string_methods_reference.lua
local function time(label, f)
  local best = math.huge
  for _ = 1, 5 do
    local t0 = os.clock()
    f()
    best = math.min(best, os.clock() - t0)
  end
  print(string.format("%-12s %8.2f ms", label, best * 1000))
end
time("subst_index", function()
  local n = 0
  for i = 0, 199999 do n = n + #string.format("id %d: %s of %d", i, "item", 7) end
  return n
end)
time("subst_name", function()
  local t = {name = "item", count = 7}
  local n = 0
  for _ = 0, 199999 do n = n + #(("{name} x{count}"):gsub("{(%w+)}", t)) end
  return n
end)
time("split", function()
  local n = 0
  for _ = 0, 199999 do
    local parts = {}
    for p in ("alpha,beta,,gamma,delta" .. ","):gmatch("([^,]*),") do parts[#parts + 1] = p end
    for _ in ipairs(parts) do n = n + 1 end
  end
  return n
end)
time("replace", function()
  local n = 0
  for _ = 0, 199999 do n = n + #(("a-b-c-d-e-f-g-h"):gsub("%-", "::")) end
  return n
end)
time("join", function()
  local a = {"alpha", "beta", "gamma", "delta"}
  local n = 0
  for _ = 0, 199999 do n = n + #table.concat(a, ", ") end
  return n
end)
time("tointeger16", function()
  local n = 0
  for _ = 0, 199999 do n = n + tonumber("7fff", 16) end
  return n
end)

-- A coroutine yielding 5,000,000 values, summed by a generic for.
local function count(n)
  return coroutine.wrap(function() for i = 0, n - 1 do coroutine.yield(i) end end)
end
local s = 0
for v in count(5000000) do s = s + v end
print(s)

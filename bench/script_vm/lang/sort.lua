-- Sorting 200,000 pseudo-random integers with a comparator, five times.
local seed, sum = 12345, 0
for round = 1, 5 do
  local a = {}
  for i = 1, 200000 do
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    a[#a + 1] = seed % 1000000
  end
  table.sort(a, function(x, y) return x < y end)
  sum = sum + a[1] + a[#a]
end
print(sum)

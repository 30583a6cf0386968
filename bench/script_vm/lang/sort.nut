// Sorting 200,000 pseudo-random integers with a comparator, five times.
local seed = 12345, sum = 0
for (local round = 0; round < 5; round++) {
  local a = []
  for (local i = 0; i < 200000; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    a.append(seed % 1000000)
  }
  a.sort(@(x, y) x <=> y)
  sum += a[0] + a[a.len() - 1]
}
print(sum + "\n")

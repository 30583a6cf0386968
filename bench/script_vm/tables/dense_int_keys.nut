// Builds a table of 1,000,000 dense integer keys, reads every key back, and does it three
// times over (each round's table is dropped before the next one is built).
local sum = 0
for (local round = 0; round < 3; round++) {
  local t = {}
  for (local i = 0; i < 1000000; i++)
    t[i] <- i + round
  for (local i = 0; i < 1000000; i++)
    sum += t[i]
}
print(sum + "\n")

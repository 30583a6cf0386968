-- Builds a table of 1,000,000 dense integer keys, reads every key back, and does it three
-- times over (each round's table is dropped before the next one is built).
local sum = 0
for round = 0, 2 do
  local t = {}
  for i = 0, 1000000 - 1 do
    t[i] = i + round
  end
  for i = 0, 1000000 - 1 do
    sum = sum + t[i]
  end
  t = nil
end
print(sum)

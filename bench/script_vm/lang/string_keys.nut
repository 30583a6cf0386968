// Inserts 200000 string keys, then looks each one up 10 times.
local keys = array(200000)
for (local i = 0; i < 200000; i++) keys[i] = "key" + i
local t = {}
for (local i = 0; i < 200000; i++) t[keys[i]] <- i
local s = 0
for (local r = 0; r < 10; r++)
  for (local i = 0; i < 200000; i++) s += t[keys[i]]
print(s + "\n")

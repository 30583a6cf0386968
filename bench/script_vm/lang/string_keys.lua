local keys = {}
for i = 0, 200000 - 1 do keys[i + 1] = "key" .. i end
local t = {}
for i = 1, 200000 do t[keys[i]] = i - 1 end
local s = 0
for r = 1, 10 do
  for i = 1, 200000 do s = s + t[keys[i]] end
end
print(s)

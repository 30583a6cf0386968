local n = 0
for i = 0, 2000000 - 1 do
  local s = "item" .. i .. ":" .. (i * 3) .. ";"
  if s == "item7:21;" then n = n + 1 end
end
print(n)

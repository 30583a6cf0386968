// Builds many short strings from pieces (numbers and strings).
local n = 0
for (local i = 0; i < 2000000; i++) {
  local s = "item" + i + ":" + (i * 3) + ";"
  if (s == "item7:21;") n++
}
print(n + "\n")

class Acc {
  total = 0
  function add(x) { total += x; return total }
}
local a = Acc(), r = 0
for (local i = 0; i < 10000000; i++) r = a.add(1)
print(r + "\n")

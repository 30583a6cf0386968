// A generator yielding 5,000,000 values, summed by foreach.
function count(n) {
  for (local i = 0; i < n; i++)
    yield i
}
local s = 0
foreach (v in count(5000000))
  s += v
print(s + "\n")

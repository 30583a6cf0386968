// Creates a closure over a fresh local each iteration and calls it.
local function make(k) { return @(x) x + k }
local s = 0
for (local i = 0; i < 3000000; i++) {
  local f = make(i)
  s += f(1)
}
print(s + "\n")

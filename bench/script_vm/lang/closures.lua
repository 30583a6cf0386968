local function make(k) return function(x) return x + k end end
local s = 0
for i = 0, 3000000 - 1 do
  local f = make(i)
  s = s + f(1)
end
print(s)

local Acc = {}
Acc.__index = Acc
function Acc:add(x) self.total = self.total + x return self.total end
local a, r = setmetatable({total = 0}, Acc), 0
for i = 1, 10000000 do r = a:add(1) end
print(r)

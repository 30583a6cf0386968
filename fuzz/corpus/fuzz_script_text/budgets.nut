// Unbounded loops and growth stop at the line and heap budgets.
local s = "x"
while (true) s = s + s

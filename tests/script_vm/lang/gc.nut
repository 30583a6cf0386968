// Reference cycles outlive their last outside reference until the collector runs.
local a = {}, b = [null]
a.b <- b
b[0] = a
a = null
b = null
print("collected " + collectgarbage() + "\n")
print("again " + collectgarbage() + "\n")
// A cycle through a closure and its captured variable.
function make() {
  local t = {}
  t.f <- function() { return t }
  return null
}
make()
print("closure cycle " + collectgarbage() + "\n")
// Resurrected objects come back as an array and stay alive while it is held.
local c = {name = "c"}
c.self <- c
c = null
local r = resurrectunreachable()
print(type(r) + "\n")
foreach (x in r) print(x.name + " " + (x.self == x) + "\n")
print(type(resurrectunreachable()) + "\n")
r = null
print("after drop " + collectgarbage() + "\n")
// Values reachable from the root table are kept, cycles included.
::kept <- {}
::kept.me <- ::kept
print("kept " + collectgarbage() + " " + (::kept.me == ::kept) + "\n")

// Closures share captured locals while their frame lives and keep them after it ends.
function counter() {
  local c = 0
  return {inc = @() ++c, get = @() c}
}
local c1 = counter(), c2 = counter()
c1.inc(); c1.inc(); c2.inc()
print(c1.get() + " " + c2.get() + "\n")
// Captures chain through an intermediate function.
function outer() {
  local x = 1
  function mid() { return @() x * 10 }
  x = 5
  return mid()
}
print(outer()() + "\n")
// Closures made in different iterations see their own variables, also when the
// iteration ends with a continue inside a switch.
local fs = array(4)
for (local i = 0; i < 4; i++) {
  local k = i * 10
  switch (i % 2) { case 1: fs[i] = @() k; continue }
  fs[i] = @() k
}
print(fs[0]() + " " + fs[1]() + " " + fs[2]() + " " + fs[3]() + "\n")
local gs = array(3)
foreach (i, v in [1, 2, 3]) { local w = v; gs[i] = @() w; if (i < 2) continue }
print(gs[0]() + gs[1]() + gs[2]() + "\n")
// Default parameters, variable parameters, named self-reference and tail calls.
function def(a, b = 7) { return a + b }
print(def(1) + " " + def(1, 2) + "\n")
function va(a, ...) { return a + vargv[1] }
print(va(1, 10, 20) + "\n")
local function fact(n) { return n ? n * fact(n - 1) : 1 }
print(fact(10) + "\n")
function loop(n, acc) { if (n == 0) return acc; return loop(n - 1, acc + 1) }
print(loop(50000, 0) + "\n")
// Methods see their table as this; the root table is reachable with ::
local obj = {k = 5, f = function() { return this.k }, g = @() k}
print(obj.f() + " " + obj.g() + "\n")
::gv <- 3
::gv = 4
print(gv + " " + (obj?.nope?.deeper) + "\n")
delete obj.k
print(("k" in obj) + "\n")
// Constants and enums fold at compile time; destructuring reads tables and arrays.
const C = 12
enum E { A, B = 10, Cc }
print(C + " " + E.B + " " + E.Cc + "\n")
local {x = 1, f} = {f = 2}
local [p q] = [3, 4]
print(x + " " + f + " " + p + " " + q + "\n")
print(type(print) + " " + type([]) + " " + __LINE__ + "\n")

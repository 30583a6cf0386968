function fib(n){return n<2?n:fib(n-1)+fib(n-2)} print(fib(25))
print("\n")
// for with break and continue
local s = 0
for (local i = 0; i < 10; i++) { if (i == 3) continue; if (i == 8) break; s += i }
print(s + "\n")
// while, do-while
local j = 0
while (j < 5) j++
do { j-- } while (j > 2)
print(j + "\n")
// a loop whose condition fails at once, and one with no condition
for (local k = 5; k < 0; k++) print("never\n")
local n = 0
for (;;) { if (++n == 4) break }
print(n + "\n")
// foreach over arrays, strings and tables
foreach (i, v in [10, 20, 30]) print(i + ":" + v + " ")
foreach (c in "AB") print(c + " ")
local sum = 0
foreach (k, v in {a = 1, b = 2, c = 3}) sum += v
print(sum + "\n")
// switch with fall-through, break and default
function sw(x) {
  local r = ""
  switch (x) {
    case 1: r += "one "
    case 2: r += "two "; break
    case "s": r += "str "; break
    default: r += "def"
  }
  return r
}
print(sw(1) + "|" + sw(2) + "|" + sw("s") + "|" + sw(9) + "\n")
// nested loops: break leaves only the inner one
local pairs = 0
for (local a = 0; a < 3; a++)
  for (local b = 0; b < 3; b++) { if (b > a) break; pairs++ }
print(pairs + "\n")
// continue inside a switch inside a loop continues the loop
local odd = ""
for (local i = 0; i < 5; i++) {
  switch (i % 2) { case 0: continue }
  odd += i
}
print(odd + "\n")
// return at the end of a line returns nothing
function early() {
  return
  print("not reached")
}
print(early() + "\n")
// exceptions
try { throw "boom" } catch (e) { print("caught " + e + "\n") }
try { local q = {}; q.missing } catch (e) { print(e + "\n") }
function thrower() { throw {code = 7} }
try { thrower() } catch (e) { print("code " + e.code + "\n") }
for (local i = 0; i < 3; i++) { try { if (i == 1) break } catch (e) {} }
print("after\n")

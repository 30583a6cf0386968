// Enums and constants exist at compile time; scoped ones end with their block, global ones
// stay for later compilations.
enum Color { Red, Green = 10, Blue, Name = "col", Neg = -2.5 }
print(Color.Red + " " + Color.Green + " " + Color.Blue + " " + Color.Name + " " + Color.Neg + "\n")
const LIMIT = 3
const GREETING = "hi"
const YES = true
print(LIMIT * 2 + " " + GREETING + " " + YES + "\n")
{
  const INNER = 7
  enum Local { One = 1 }
  print(INNER + Local.One + "\n")
  function usesInner() { return INNER * 2 }
  print(usesInner() + "\n")
}
try { compilestring("return INNER")() } catch (e) { print(e + "\n") }
global const SHARED = 99
global enum GE { P, Q }
print(compilestring("return SHARED + GE.Q")() + "\n")
// Clashes and bad values are compile errors.
foreach (src in [
    "enum E { A } enum E { B }",
    "local x = 1; const x = 2",
    "const K = 1; local K = 2",
    "function f() { const f = 1 }",
    "const C = null",
    "const D = -\"s\"",
    "enum F { X = [1] }",
    "global function g() {}",
    "local a b",
    "local x = 1; local x = 2",
    "const SHARED = 1",
    "global const SHARED = 100",
    "local x = 1; class x {}",
    "class 5 {}",
    "function f(a = 1, b) {}",
    "function f(a = 1, ...) {}",
    "function f(a b) {}",
  ])
  try { compilestring(src); print("compiled\n") } catch (e) { print(e + "\n") }
// A global constant declared again replaces the old one for later compilations.
print(compilestring("return SHARED")() + "\n")
// Local functions and classes; inside its body a local function's name is the function.
local function depth(n) { return n ? depth(n - 1) + 1 : 0 }
local class Cell { v = 3 }
print(depth(4) + " " + Cell().v + "\n")
// An enum read as a value is frozen: every change through it is refused.
local frozen = Color
foreach (op in [@() frozen.Red = 5, @() frozen.New <- 1, @() delete frozen.Red])
  try { op(); print("changed\n") } catch (e) { print(e + "\n") }
print(frozen.Red + "\n")
// Destructuring of tables and arrays, with defaults for missing keys.
local {a, b = 20, c = a} = {a = 1, c = 3}
print(a + " " + b + " " + c + "\n")
local [x, y = "dy", z = null] = [10]
print(x + " " + y + " " + z + "\n")
local {p q} = {p = "P", q = "Q"}
print(p + q + "\n")
try { local {missing} = {} } catch (e) { print(e + "\n") }
try { local [m0, m1] = [1] } catch (e) { print(e + "\n") }
function pair() { return [3, 4] }
local [s0, s1] = pair()
print(s0 * s1 + "\n")
// Table and array literals: optional commas, JSON-style keys, computed keys, shorthand.
local k1 = "one", k2 = 2
local t = {k1 k2, "json key": 3, [4] = "four", f = @() k1
  nested = {deep = [1 2 3]}}
print(t.k1 + " " + t.k2 + " " + t["json key"] + " " + t[4] + " " + t.f() + " " + t.nested.deep[2] + "\n")
local arr = [1 2, 3,
  "four",
  [5]]
print(arr[0] + arr[1] + arr[2] + " " + arr[3] + " " + arr[4][0] + "\n")
local withConst = {LIMIT, GREETING}
print(withConst.LIMIT + " " + withConst.GREETING + "\n")
foreach (src in [
    "return {a = 1, a = 2}",
    "return {[1] = 1, [1] = 2}",
    "return {[\"k\"] = 1, k = 2}",
    "return {\"j\": 1, j = 2}",
    "return {zz}",
    "class C { a = 1; a = 2 }",
    "class C { function f() {} function f() {} }",
    "class C { \"a\": 1 }",
    "return {[1] = 1, [0 + 1] = 2}",
  ])
  try { compilestring(src); print("compiled\n") } catch (e) { print(e + "\n") }
// Keys of different types or computed by expressions are not duplicates.
local mixed = {[1] = "int", [1.0] = "float", ["x" + ""] = 1, x = 2}
print(mixed[1] + " " + mixed[1.0] + " " + mixed.x + "\n")

// An operator with an integer constant on its right (`n - 1`, `i & 7`) runs in one step when
// its left operand is an integer; every other left operand takes the operator's own path:
// floats, strings, metamethods and the errors, with their messages and lines.
local function show(label, f) {
  local r
  try { r = f() } catch (e) { r = "error: " + e }
  print(label + ": " + r + "\n")
}
local vals = [5, -9, 9223372036854775807, 2.5, "s", null, true]
local ops = [
  ["+ 3", function(x) { return x + 3 }],
  ["- 1", function(x) { return x - 1 }],
  ["* 4", function(x) { return x * 4 }],
  ["& 7", function(x) { return x & 7 }],
  ["| 8", function(x) { return x | 8 }],
  ["^ 6", function(x) { return x ^ 6 }],
  ["<< 70", function(x) { return x << 70 }],
  [">> 1", function(x) { return x >> 1 }],
  [">>> 60", function(x) { return x >>> 60 }],
]
foreach (v in vals)
  foreach (op in ops)
    show(v + " " + op[0], @() op[1](v))

// Ordered compares with a constant on the right, as conditions.
local cmps = [
  ["< 2", function(x) { if (x < 2) return "yes"; return "no" }],
  ["<= 2", function(x) { if (x <= 2) return "yes"; return "no" }],
  ["> 2", function(x) { if (x > 2) return "yes"; return "no" }],
  [">= 2", function(x) { if (x >= 2) return "yes"; return "no" }],
]
class Cmp { function _cmp(o) { return o == 2 ? -1 : 1 } }
foreach (v in [1, 2, 3, -5, 1.5, 2.0, "s", null, Cmp()])
  foreach (c in cmps)
    show((typeof v == "instance" ? "instance" : "" + v) + " " + c[0], @() c[1](v))

// Metamethods get the constant as their operand.
class Num {
  v = 0
  constructor(x) { v = x }
  function _add(o) { return "add(" + v + "," + o + ")" }
  function _sub(o) { return "sub(" + v + "," + o + ")" }
  function _mul(o) { return "mul(" + v + "," + o + ")" }
}
local n = Num(2)
print((n + 1) + " " + (n - 2) + " " + (n * 3) + "\n")
show("instance & 1", @() n & 1)

// A left operand that changes kind inside a loop leaves and rejoins the fast path.
local s = ""
local items = [1, 2.0, "x", 4]
for (local i = 0; i < items.len(); i++) {
  local it = items[i]
  s += (it + 1) + ";"
}
print(s + "\n")

// The result slot: its previous value is released, the constant never shows through.
local function chain(k) { local a = k; a = a - 1; a = a * 3; a = a & 14; return a }
print(chain(6) + " " + chain(100) + "\n")

// Line numbers and line hooks inside the pair.
function where_sub(x) {
  return x -
    1
}
show("line of a failing pair", function() {
  try { where_sub(null) } catch (e) { return e + " at line " + getstackinfos(1).line }
})
local lines = ""
setdebughook(function(ev, src, line, name) { if (ev == 'l') lines += line + " " })
enabledebuginfo(true)
local hooked = compilestring("local a = 5\nlocal b = a - 1\nlocal c = b & 3\nreturn c", "hooked")
enabledebuginfo(false)
local r = hooked()
setdebughook(null)
print("hooked: " + r + ", lines " + lines + "\n")

// An uncaught error in the pair reports the operator's line.
function fails(x) {
  local y = 1
  return x *
    2
}
fails("text")

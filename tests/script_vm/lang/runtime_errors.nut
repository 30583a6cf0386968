// The run-time error messages of the interpreter, each raised by a small script and caught,
// so the exact text is what a script's trap sees.
enum Frozen { A = 1 }
::Deep <- class {
  n = 0
  constructor(k) { n = k }
  // Every metamethod call nests the interpreter, so this recursion runs out of native depth.
  function _add(o) { return n > 0 ? ::Deep(n - 1) + o : 0 }
}
local recurse
recurse = function(n) { return n > 0 ? recurse(n - 1) + 1 : 0 }
local MIN = -9223372036854775807 - 1
local cases = [
  ["native depth", @() ::Deep(500) + ::Deep(0)],
  ["too few", function() { local f = function(a, b) {}; f(1) }],
  ["too many", function() { local f = function(a) {}; f(1, 2, 3) }],
  ["too few varargs", function() { local f = function(a, b, ...) {}; f(1) }],
  ["param type", @() array("x")],
  ["metamethod stack", function() {
    local C = class { function _add(o) { return recurse(5000) } }
    return C() + C()
  }],
  ["call", function() { local x = 5; x() }],
  ["call null", function() { local x = null; x() }],
  ["strict bool if", function() {
    #strict-bool
    if ("s") {}
  }],
  ["strict bool not", function() {
    #strict-bool
    return !1
  }],
  ["strict bool and", function() {
    #strict-bool
    return null && true
  }],
  ["plus concat", function() {
    #no-plus-concat
    local s = "a"; return s + 1
  }],
  ["plus incl", function() {
    #no-plus-concat
    local s = "a"; s++
  }],
  ["plus slot inc", function() {
    #no-plus-concat
    local t = {s = "a"}; t.s++
  }],
  ["div", function() { local a = 1, b = 0; return a / b }],
  ["float div", function() { local a = 1.0, b = 0.0; return a / b }],
  ["int div slot", function() { local t = {x = 1}; t.x /= 0 }],
  ["int mod", function() { local a = 1, b = 0; return a % b }],
  ["div overflow", @() MIN / -1],
  ["float div slot", function() { local t = {x = 1.0}; t.x /= 0 }],
  ["float mod", function() { local a = 1.0, b = 0.0; return a % b }],
  ["arith", @() {} - []],
  ["arith mul", @() "s" * 2],
  ["bitwise", @() 1 & "x"],
  ["shift", @() 1.5 << 2],
  ["bitwise not", @() ~"x"],
  ["negate", @() -{}],
  ["cmp result", function() {
    local C = class { function _cmp(o) { return "x" } }
    return C() < C()
  }],
  ["compare", @() 1 < "x"],
  ["compare float", @() 0.1 < {}],
  ["index", @() {}.nope],
  ["index int", @() [][42]],
  ["index float", @() {}[0.1]],
  ["index table", @() {}[{}]],
  ["immutable set", function() { local t = Frozen; t.A = 2 }],
  ["immutable newslot", function() { local t = Frozen; t.B <- 1 }],
  ["immutable delete", function() { local t = Frozen; delete t.A }],
  ["indexing", function() { local a = [1]; a["k"] = 1 }],
  ["set", function() { local s = "abc"; s.x = 1 }],
  ["null key", function() { local t = {}; t[null] <- 1 }],
  ["instance newslot", function() { local C = class {}; local i = C(); i.k <- 1 }],
  ["locked class", function() { local C = class {}; local i = C(); C.k <- 1 }],
  ["instance delete", function() { local C = class { x = 1 }; delete C().x }],
  ["array delete", function() { local a = [1]; delete a[0] }],
  ["integer delete", function() { local s = 5; delete s.x }],
  ["missing delete", function() { local t = {}; delete t.x }],
  ["clone class", function() { local C = class {}; return clone C }],
  ["inherit", function() { local b = 5; return class extends b {} }],
  ["instanceof", function() { local c = 5; return "s" instanceof c }],
  ["iterate", function() { foreach (v in 5) {} }],
  ["nexti", function() {
    local C = class {
      function _nexti(p) { return p == null ? 1 : null }
      function _get(k) { throw null }
    }
    foreach (k, v in C()) {}
  }],
  ["resume", @() resume 5],
]
foreach (c in cases) {
  try {
    c[1]()
    print(c[0] + ": no error\n")
  } catch (e) {
    print(c[0] + ": " + e + "\n")
  }
}
// The smallest integer's remainder by -1 is 0, not an overflow.
print((MIN % -1) + " " + (-7 % 2) + "\n")

// Every metamethod of a class, called with the instance as `this`.
class Vec {
  x = 0; y = 0
  constructor(a, b) { x = a; y = b }
  function _add(o) { return Vec(x + o.x, y + o.y) }
  function _sub(o) { return Vec(x - o.x, y - o.y) }
  function _mul(k) { return Vec(x * k, y * k) }
  function _div(k) { return Vec(x / k, y / k) }
  function _modulo(k) { return Vec(x % k, y % k) }
  function _unm() { return Vec(-x, -y) }
  function _cmp(o) { return (x + y) <=> (o.x + o.y) }
  function _typeof() { return "Vec" }
  function _tostring() { return "(" + x + "," + y + ")" }
  function _call(self, k) { return x * k + y }
}
local v = Vec(1, 2), w = Vec(3, 4)
print((v + w) + " " + (w - v) + " " + (v * 3) + " " + (w / 2) + " " + (w % 3) + " " + (-v) + "\n")
print((v < w) + " " + (v > w) + " " + (v <= Vec(2, 1)) + " " + typeof v + " " + v(10) + "\n")
// _get and _set handle names that are not members; _get throwing null means "missing".
class Bag {
  store = null
  constructor() { store = {} }
  function _get(k) { if (k in store) return store[k]; if (k == "boom") throw "bad key"; throw null }
  function _set(k, val) { store[k] <- val }
  function _newslot(k, val) { store[k] <- val * 100 }
  function _delslot(k) { local r = store[k]; delete store[k]; return r }
  function _nexti(prev) {
    if (prev == null) return "a"
    return prev == "a" ? "b" : null
  }
}
local g = Bag()
g.a = 1
g.b <- 2
print(g.a + " " + g.b + " " + ("a" in g) + " " + ("zz" in g) + "\n")
try { g.zz } catch (e) { print(e + "\n") }
try { g.boom } catch (e) { print(e + "\n") }
foreach (k, val in g) print(k + "=" + val + "\n")
print((delete g.a) + " " + ("a" in g) + "\n")
// _nexti giving a key the object cannot answer.
class BadIter { function _nexti(p) { return p == null ? "nope" : null } }
try { foreach (k, x in BadIter()) print("never\n") } catch (e) { print(e + "\n") }
// _cloned runs on the clone with the source as argument.
class Counted {
  n = 0
  function _cloned(src) { n = src.n + 1 }
}
local c1 = Counted()
local c2 = clone c1
local c3 = clone c2
print(c1.n + " " + c2.n + " " + c3.n + "\n")
// _newmember sees every member definition of a derived class; _inherited runs once per
// derived class, with the new class as `this`.
local rec = {s = ""}
class Tracked {
  function _newmember(k, val, isstatic) { rec.s += k + (isstatic ? "(static) " : " ") }
}
class T2 extends Tracked { a = 1; static b = 2; function c() {} }
print(rec.s + ("a" in T2) + "\n")
class Root {
  static made = {n = 0}
  function _inherited() { made.n++ }
}
class D1 extends Root {}
class D2 extends Root {}
class D3 extends D1 {}
print(Root.made.n + "\n")

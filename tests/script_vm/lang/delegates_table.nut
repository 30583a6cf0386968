// Methods every table answers through its default delegate.
local function attempt(label, f) {
  try {
    f()
    print(label + ": no error\n")
  } catch (e) {
    print(label + ": " + e + "\n")
  }
}
// Slots in key order, so the output does not depend on node order.
local function show(label, t) {
  local keys = t.keys().sort()
  local s = label + ": {"
  foreach (i, k in keys)
    s += (i ? ", " : "") + k + "=" + t[k]
  print(s + "}\n")
}

local t = {a = 1, b = 2, c = 3}
print("len: " + t.len() + " " + {}.len() + "\n")

// raw access bypasses delegates
local d = {x = "from delegate"}
local w = {y = 1}
w.setdelegate(d)
print("delegate get: " + w.x + "\n")
print("rawin: " + w.rawin("x") + " " + w.rawin("y") + "\n")
attempt("rawget missing", @() w.rawget("x"))
print("rawget: " + w.rawget("y") + "\n")
print("getdelegate: " + (w.getdelegate() == d) + " " + {}.getdelegate() + "\n")
print("setdelegate null: " + (w.setdelegate(null) == w) + " " + w.getdelegate() + "\n")
attempt("delegate cycle", function() { local p = {}, q = {}; p.setdelegate(q); q.setdelegate(p) })
attempt("setdelegate wrong", @() {}.setdelegate(1))
show("rawset", w.rawset("z", 5))
attempt("rawset null key", @() w.rawset(null, 1))
print("rawdelete: " + w.rawdelete("z") + " " + w.rawdelete("missing") + " " + w.rawin("z") + "\n")
show("clear", {a = 1}.clear())

// map, filter, reduce
show("map", t.map(@(v) v * 10))
show("map key", {a = 1}.map(@(v, k) k))
show("map table", {a = 1, b = 2}.map(@(v, k, tab) tab.len()))
show("map skips null throw", t.map(function(v) { if (v == 2) throw null; return v }))
show("filter", t.filter(@(v) v != 2))
show("filter key", t.filter(@(v, k) k == "c"))
print("reduce: " + t.reduce(@(acc, v) acc + v) + "\n")
print("reduce initial: " + t.reduce(@(acc, v) acc + v, 10) + "\n")
print("reduce empty: " + {}.reduce(@(acc, v) 1) + "\n")
print("reduce keys: " + t.reduce(@(acc, v, k) acc + (k == "b" ? v : 0), 0) + "\n")

// each, findindex, findvalue
local total = 0
print("each: " + t.each(function(v, k) { total += v }) + " " + total + "\n")
print("findindex: " + t.findindex(@(v) v == 2) + "\n")
print("findindex none: " + t.findindex(@(v) v == 20) + "\n")
print("findvalue: " + t.findvalue(@(v, k) k == "c") + "\n")
print("findvalue default: " + t.findvalue(@(v) v > 50, 7) + "\n")
attempt("findvalue extra", @() t.findvalue(@(v) v, 1, 2))

// Callbacks get the listed values whatever they declare
show("map extra param", {a = 1}.map(function(v, k, tab, extra = "default") { return k + "/" + tab.len() + "/" + extra }))
print("reduce extra param: " + {a = 1}.reduce(function(acc, v, k, tab, extra = "default") {
  return acc + k + "/" + tab.len() + "/" + extra }, "") + "\n")

// keys, values, topairs
print("keys: " + t.keys().sort().reduce(@(acc, k) acc + k, "") + "\n")
print("values: " + t.values().sort().reduce(@(acc, v) acc + v, "") + "\n")
local pairs = t.topairs().sort(@(p, q) p[0] <=> q[0])
print("topairs: " + pairs.len() + " " + pairs[0][0] + pairs[0][1] + " " + pairs[2][0] + pairs[2][1] + "\n")

// __update and __merge
local u = {a = 1}
local res = u.__update({b = 2}, {a = 3, c = 4})
print("update returns this: " + (res == u) + "\n")
show("update", u)
attempt("update integer", @() {}.__update(1))
attempt("update second integer", @() {}.__update({}, 5))
local m1 = {a = 1}
local m2 = {b = 2}
local merged = m1.__merge(m2, {a = 5})
show("merge", merged)
show("merge leaves this", m1)
show("merge leaves argument", m2)
class Base { x = 1; y = "two" }
local inst = Base()
inst.x = 5
show("update from instance", {}.__update(inst))
show("merge instance", {z = 0}.__merge(inst))

// tostring, weakref
print("tostring: " + type(t.tostring()) + "\n")
print("weakref: " + type(t.weakref()) + "\n")

// frozen tables: an enum is a frozen table
enum Frozen { A, B }
local fz = Frozen
attempt("frozen rawset", @() fz.rawset("C", 1))
attempt("frozen rawdelete", @() fz.rawdelete("A"))
attempt("frozen update", @() fz.__update({C = 2}))
attempt("frozen clear", @() fz.clear())
attempt("frozen setdelegate", @() fz.setdelegate({}))
print("frozen intact: " + fz.len() + " " + fz.B + "\n")
show("frozen map", fz.map(@(v) v + 1))
show("frozen merge", fz.__merge({C = 2}))

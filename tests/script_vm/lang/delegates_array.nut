// Methods every array answers through its default delegate.
local function show(label, a) {
  local s = label + ": ["
  foreach (i, x in a)
    s += (i ? ", " : "") + x
  print(s + "]\n")
}
local function attempt(label, f) {
  try {
    f()
    print(label + ": no error\n")
  } catch (e) {
    print(label + ": " + e + "\n")
  }
}

// sort: ascending by the script's ordering, or by a compare function
local a = [3, 1, 2]
show("sort", a.sort())
show("sort desc", a.sort(@(x, y) y <=> x))
show("sort mixed numbers", [2.5, 1, -3, 2].sort())
show("sort strings", ["pear", "apple", "fig"].sort())
show("sort float result", [1, 3, 2].sort(@(x, y) (x - y) * 0.5))
local recs = [{k = 3, n = "c"}, {k = 1, n = "a"}, {k = 2, n = "b"}]
show("sort by key", recs.sort(@(x, y) x.k <=> y.k).map(@(r) r.n))
local big = []
for (local i = 0; i < 100; i++)
  big.append((i * 37) % 100)
big.sort()
local ordered = true
foreach (i, x in big)
  if (x != i)
    ordered = false
print("sort 100: " + ordered + "\n")
show("sort one", [7].sort(@(x, y) missing()))
show("sort empty", [].sort())
attempt("sort string result", @() [1, 2].sort(@(x, y) "x"))
attempt("sort resizes", function() { local g = [1, 2, 3]; g.sort(function(x, y) { g.append(0); return x <=> y }) })
attempt("sort throws string", @() [1, 2].sort(function(x, y) { throw "bad compare" }))
attempt("sort throws table", @() [1, 2].sort(function(x, y) { throw {} }))
attempt("sort inconsistent", @() [1, 2].sort(@(x, y) x == y ? -1 : 1))
attempt("sort incomparable", @() [1, "a"].sort())
local seen = []
local sorted = [1, 2].sort(function(x, y) { seen.append(this == getroottable()); return x <=> y })
print("compare this is root: " + seen[0] + "\n")

// slice
local s = [1, 2, 3, 4]
show("slice(-2)", s.slice(-2))
show("slice(1, 100)", s.slice(1, 100))
show("slice(3, 1)", s.slice(3, 1))
show("slice()", s.slice())
show("slice(1, -1)", s.slice(1, -1))
show("slice(-10, 2)", s.slice(-10, 2))
show("slice(1.9)", s.slice(1.9))
show("empty slice", [].slice(0, 5))

// map, apply, filter, reduce
show("map", [1, 2, 3].map(@(x) x * 10))
show("map skips null throw", [1, 2, 3].map(function(x) { if (x == 2) throw null; return x * 10 }))
show("map index and array", [5, 6].map(@(x, i, arr) x + ":" + i + ":" + arr.len()))
show("map index", [5, 6].map(@(x, i) i))
local shrink = [1, 2, 3]
show("map while shrinking", shrink.map(function(x) { if (shrink.len() > 1) shrink.pop(); return x }))
local ap = [1, 2, 3]
show("apply", ap.apply(@(x) x * x))
show("apply keeps", ap)
attempt("apply null throw", @() [1].apply(function(x) { throw null }))
show("filter", [1, 2, 3, 4, 5].filter(@(x) x % 2))
show("filter index", [9, 8, 7].filter(@(x, i) i > 0))
print("reduce: " + [1, 2, 3].reduce(@(acc, x) acc + x) + "\n")
print("reduce initial: " + [1, 2, 3].reduce(@(acc, x) acc + x, 100) + "\n")
local calls = 0
print("reduce empty: " + [].reduce(function(acc, x) { calls++; return 0 }) + " calls " + calls + "\n")
print("reduce one: " + [42].reduce(function(acc, x) { calls++; return 0 }) + " calls " + calls + "\n")
print("reduce empty initial: " + [].reduce(@(acc, x) 0, "init") + "\n")
print("reduce index: " + [4, 5, 6].reduce(@(acc, x, i) acc + "," + i, "") + "\n")
print("reduce array: " + [4, 5].reduce(@(acc, x, i, arr) acc + arr.len(), 0) + "\n")

// each, findindex, findvalue
local sum = 0
print("each: " + [1, 2, 3].each(function(x) { sum += x }) + " " + sum + "\n")
local pairs = ""
local eachres = [7, 8].each(function(x, i) { pairs += i + "=" + x + ";" })
print("each index: " + pairs + "\n")
print("findindex: " + [5, 6, 7].findindex(@(x) x > 5) + "\n")
print("findindex none: " + [5, 6, 7].findindex(@(x) x > 50) + "\n")
print("findvalue: " + [5, 6, 7].findvalue(@(x) x > 5) + "\n")
print("findvalue default: " + [5, 6, 7].findvalue(@(x) x > 50, 7) + "\n")
print("findvalue none: " + [5, 6, 7].findvalue(@(x) x > 50) + "\n")
attempt("findvalue extra", @() [1].findvalue(@(x) x, 1, 2))

// Callbacks get the listed values in the listed positions whatever they declare
show("map extra param", [5].map(function(x, i, arr, extra = "default") { return x + "/" + i + "/" + arr.len() + "/" + extra }))
print("reduce extra param: " + [1, 2].reduce(function(acc, x, i, arr, extra = "default") {
  return acc + "|" + x + "/" + i + "/" + arr.len() + "/" + extra }, "") + "\n")
print("findindex extra param: " + [1, 2].findindex(function(x, i, arr, extra = null) { return extra == null && i == 1 }) + "\n")
attempt("map no param", @() [1].map(function() { return 1 }))

// indexof, contains
print("indexof float: " + [1].indexof(1.0) + "\n")
print("indexof string: " + [1].indexof("1") + "\n")
print("indexof second: " + [3, 4, 4].indexof(4) + "\n")
local t = {}
print("indexof identity: " + [{}, t].indexof(t) + "\n")
print("contains empty: " + [].contains(1) + "\n")
print("contains: " + [1, null].contains(null) + "\n")

// top, pop, append, extend, insert, remove, resize, reverse, replace, clear, len
attempt("top empty", @() [].top())
print("top: " + [1, 2].top() + "\n")
attempt("pop empty", @() [].pop())
local p = [1, 2]
print("pop: " + p.pop() + " left " + p.len() + "\n")
show("append", [1].append(2, 3, 4))
attempt("append none", @() [1].append())
show("extend", [1].extend([2, 3], [], [4]))
local self_ext = [1, 2]
show("extend self", self_ext.extend(self_ext, self_ext))
show("replace self", self_ext.replace(self_ext))
attempt("extend non-array", @() [1].extend([2], 3))
attempt("extend ninth", @() [1].extend([], [], [], [], [], [], [], 3))
show("insert end", [1].insert(1, 2))
show("insert front", [1].insert(0, 0))
show("insert float", [1, 3].insert(1.7, 2))
attempt("insert past end", @() [1].insert(3, 2))
attempt("insert negative", @() [1].insert(-1, 2))
local r = [1, 2, 3]
print("remove: " + r.remove(1) + "\n")
show("after remove", r)
attempt("remove at size", @() [1, 2].remove(2))
attempt("remove negative", @() [1, 2].remove(-1))
attempt("remove string", @() [1, 2].remove("x"))
show("resize grow", [1].resize(3))
show("resize fill", [1].resize(3, "z"))
show("resize shrink", [1, 2, 3].resize(1))
attempt("resize negative", @() [1].resize(-1))
attempt("resize string", @() [1].resize("3"))
show("reverse", [1, 2, 3].reverse())
show("replace", [1, 2, 3].replace(["a"]))
show("clear", [1, 2].clear())
print("len: " + [1, 2, 3].len() + "\n")

// totable
local tt = [[1, 2], [3, 4], [1, 5]].totable()
print("totable: " + tt.len() + " " + tt[1] + " " + tt[3] + "\n")
attempt("totable short pair", @() [[1, 2], [3]].totable())
attempt("totable non-array", @() [5].totable())
attempt("totable null key", @() [[null, 1]].totable())

// tostring and weakref
print("tostring: " + type([].tostring()) + "\n")
local arr = [1]
print("weakref: " + type(arr.weakref()) + "\n")

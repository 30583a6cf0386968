// The array sort calls a script compare function straight through the interpreter: what the
// compare function does (re-enter sort, grow the stack, change elements, fail) behaves as
// with any other call.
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

// A compare function that sorts other arrays, and one that sorts the same array again (the
// inner sort keeps its size and storage, so the outer one carries on).
local inner = 0
show("nested sort", [5, 3, 9, 1, 7].sort(function(x, y) {
  inner += [y, x, 3].sort(@(p, q) p <=> q)[0]
  return x <=> y
}))
print("inner sorts ran: " + (inner > 0) + "\n")
local same = [4, 2, 3, 1]
local depth = 0
show("sort inside its own compare", same.sort(function(x, y) {
  if (depth == 0) {
    depth++
    same.sort(@(p, q) q <=> p)
    depth--
  }
  return x <=> y
}))

// A compare function whose recursion grows the value stack while the sort holds slots on it.
local function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1) }
local grown = []
for (local i = 0; i < 40; i++)
  grown.append((i * 17) % 40)
grown.sort(function(x, y) { deep(2000); return x <=> y })
local inorder = true
foreach (i, x in grown)
  if (x != i)
    inorder = false
print("sort with deep compare: " + inorder + "\n")

// Compare functions that are not plain: default parameters, variable arguments, a bound
// environment (its `this` replaces the root table), a native function, a generator.
show("compare with default", [3, 1, 2].sort(function(x, y, z = 1) { return (x <=> y) * z }))
show("compare with varargs", [3, 1, 2].sort(function(x, ...) { return x <=> vargv[0] }))
local env = {sign = -1}
show("compare bound to env", [3, 1, 2].sort((function(x, y) { return (x <=> y) * this.sign }).bindenv(env)))
attempt("native compare", @() [3, 1, 2].sort(print))
attempt("generator compare", @() [3, 1, 2].sort(function(x, y) { yield 1 }))

// Elements changed (not resized) by the compare function stay changed; the sort goes on.
local changed = [3, 1, 2]
changed.sort(function(x, y) { changed[0] = changed[0]; return x <=> y })
show("elements rewritten in compare", changed)

// Errors: what the compare function throws, caught outside; the line of a failing compare
// function in the error; a failed sort leaves the thread usable.
attempt("compare throws", @() [2, 1].sort(function(x, y) { throw "from compare" }))
attempt("compare divides by zero", @() [2, 1].sort(@(x, y) x / 0))
attempt("compare calls missing", @() [2, 1].sort(@(x, y) nosuchfunction(x)))
attempt("compare answers array", @() [2, 1].sort(@(x, y) [x]))
attempt("compare answers bool", @() [2, 1].sort(@(x, y) x > y))
local after = [9, 8, 7].sort(@(x, y) x <=> y)
show("sort after failures", after)

// Weak references among the elements compare as their targets.
local t1 = {v = 2}, t2 = {v = 1}
local weak = [t1.weakref(), t2.weakref()]
weak.sort(@(x, y) x.v <=> y.v)
print("weak elements sorted: " + weak[0].v + "," + weak[1].v + "\n")

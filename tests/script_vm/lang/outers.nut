// Outer cells: one cell per captured slot, shared by every closure made in the frame and by
// the frame itself while it runs; closed with the last value when the frame ends.
function shared() {
  local n = 1
  local inc = function() { n += 10 }
  local get = @() n
  inc()
  n++
  local seenByFrame = n
  return {inc = inc, get = get, seen = seenByFrame}
}
local s = shared()
s.inc()
print(s.seen + " " + s.get() + "\n")
// A closure that outlives its frame keeps the captured local's last value.
function last() {
  local v = "first"
  local f = @() v
  v = "second"
  return f
}
print(last()() + "\n")
// Independent counters from one factory; a counter passed around keeps its own state.
function counter(start) {
  local c = start
  return function() { return c++ }
}
local ca = counter(0), cb = counter(100)
ca(); ca()
local run3 = function(f) { f(); f(); return f() }
print(ca() + " " + run3(cb) + " " + cb() + "\n")
// Loop variables: each iteration of a block gets its own cell; the for-loop counter
// itself is one variable that every closure of the loop shares.
local perIter = [null, null, null], sameVar = [null, null, null]
for (local i = 0; i < 3; i++) {
  local j = i
  perIter[i] = @() j
  sameVar[i] = @() i
}
print(perIter[0]() + " " + perIter[1]() + " " + perIter[2]() + " / " + sameVar[0]() + " " + sameVar[2]() + "\n")
// foreach's key and value are one pair of variables for the whole loop.
local byValue = [null, null]
foreach (idx, val in ["x", "y"]) byValue[idx] = @() idx + val
print(byValue[0]() + byValue[1]() + "\n")
local w = 0, fromWhile = [null, null]
while (w < 2) { local cw = w * 5; fromWhile[w] = @() cw; w++ }
print(fromWhile[0]() + " " + fromWhile[1]() + "\n")
// Outer cells through two levels of nesting, written from the innermost function.
function levels() {
  local total = 0
  local add = function(k) { local apply = function() { total += k }; apply(); return total }
  add(2); add(3)
  return total
}
print(levels() + "\n")
// Defaults are taken when the closure is made, not when it is called.
local d = 1
local withDefault = function(a = d) { return a }
d = 2
print(withDefault() + " " + withDefault(9) + "\n")
// A closure made inside a try block keeps its local after an error leaves the block (the
// slot is reused by the catch variable), and a method capturing a local of its class body's
// enclosing function.
local fromTry = null
try { local t = "in try"; fromTry = @() t; throw "x" } catch (e) {}
print(fromTry() + "\n")
function makeClass() {
  local prefix = "obj-"
  return class { id = 0; constructor(i) { id = i } function name() { return prefix + id } }
}
local K = makeClass()
print(K(1).name() + " " + K(2).name() + "\n")

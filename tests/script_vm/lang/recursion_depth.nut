// Script functions calling script functions nest as deep as the thread's stack memory allows
// (far beyond what ordinary programs need); running out of it is a "stack overflow" error that
// a trap catches. Recursion through native functions re-enters the interpreter on the C stack
// and has a bound of its own, much smaller.
function depth(n) { return n == 0 ? 0 : depth(n - 1) + 1 }
print("300000 deep: " + depth(300000) + "\n")

local deepest = 0
function forever(n) {
  deepest = n
  return forever(n + 1) + 1
}
try {
  forever(1)
} catch (e) {
  print("runaway: " + e + "\n")
}
print("stopped beyond 500000 calls: " + (deepest > 500000) + "\n")
print("after it, calls work again: " + depth(1000) + "\n")

// Methods, closures with outer variables and default parameters go as deep.
class Counter {
  function down(n) { return n == 0 ? "bottom" : this.down(n - 1) }
}
print("method 300000 deep: " + Counter().down(300000) + "\n")
local steps = 0
local walk
walk = function(n, step = 1) {
  steps += step
  return n == 0 ? steps : walk(n - 1)
}
print("closure with a default 300000 deep: " + walk(300000) + "\n")

// Through a metamethod each level re-enters the interpreter from native code.
class Nest {
  n = 0
  constructor(k) { n = k }
  function _add(o) { return n == 0 ? o : (Nest(n - 1) + o) + 1 }
}
print("through a metamethod 40 deep: " + (Nest(40) + 0) + "\n")
try {
  Nest(100000) + 0
} catch (e) {
  print("through a metamethod, runaway: " + e + "\n")
}

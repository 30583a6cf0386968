function f(n) { return n == 0 ? 0 : 1 + f(n - 1) }
print(f(100))
function g() { return g() }
try { g() } catch (e) { print(e) }
orvek.fatal("stop here")

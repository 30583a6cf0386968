// Generators: foreach over them, values handed through resume, the end of a generator, traps
// inside one, and generators in reference cycles.
function count(n) {
  for (local i = 0; i < n; i++)
    yield i * 10
  return "done"
}
// foreach runs the body once per yielded value, with keys 0, 1, 2; the returned value is not
// an iteration.
foreach (k, v in count(3))
  print(k + ":" + v + " ")
print("\n")
foreach (v in count(0))
  print("never ")
print("empty ok\n")

// resume hands over each yielded value, then the returned one; after that it is dead.
local g = count(2)
print(typeof g + " " + (resume g) + " " + (resume g) + " " + (resume g) + "\n")
try { resume g } catch (e) { print("dead: " + e + "\n") }
// A dead generator is skipped by foreach.
foreach (v in g) print("never ")
print("dead foreach ok\n")
// A generator that ends without a value gives null; so does a bare yield.
function bare() { yield; }
local b = bare()
print((resume b) + " " + (resume b) + "\n")

// Breaking out of a foreach leaves the generator where it stopped.
local h = count(5)
foreach (v in h) {
  if (v == 10) break
}
print("after break " + (resume h) + "\n")

// Arguments, defaults and variable arguments reach the body when it first runs.
function args(a, b = 7) {
  yield a + b
  yield b
}
local ga = args(1, 2)
print((resume ga) + " " + (resume ga) + "\n")
local gd = args(1)
print("default " + (resume gd) + "\n")
function rest(a, ...) {
  yield a
  yield vargv[1]
}
local gr = rest("a", "b", "c")
print((resume gr) + " " + (resume gr) + "\n")

// The body runs only when first resumed, not at the call.
local ran = 0
function lazy() { ran++; yield 1 }
local gl = lazy()
print("before resume " + ran + "\n")
resume gl
print("after resume " + ran + "\n")

// Locals survive across yields; a yield closes the cells captured from the frame, so each
// closure keeps the value its local had at that yield.
function acc() {
  local sum = 0
  local fs = array(3)
  foreach (i, x in [1, 2, 3]) {
    sum += x
    local s = sum
    fs[i] = function() { return s }
    yield fs
  }
}
local last
foreach (fs in acc()) last = fs
foreach (f in last) print(f() + " ")
print("\n")

// Nested generators: one generator iterating another.
function doubled(src) {
  foreach (v in src)
    yield v * 2
}
foreach (k, v in doubled(count(3))) print(k + "=" + v + " ")
print("\n")

// A generator resuming itself while it runs, or iterating itself, is refused.
local self_g
function selfish() {
  try { resume self_g } catch (e) { yield "resume: " + e }
  try { foreach (v in self_g) {} } catch (e) { yield "foreach: " + e }
}
self_g = selfish()
foreach (v in self_g) print(v + "\n")

// resume of anything else is an error.
foreach (x in [5, "s", null]) {
  try { resume x } catch (e) { print(e + "\n") }
}

// A running generator whose last outside reference goes away stays alive until it yields.
function dropper() {
  local g
  g = (function() { g = null; yield "survived"; yield "never" })()
  local r = resume g
  return r + " " + (g == null)
}
print(dropper() + "\n")

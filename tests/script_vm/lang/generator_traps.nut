// Traps inside generators: a trap open at a yield comes back with the generator's frame at
// its new place on the stack, errors leave a generator dead, and the resumer's traps catch
// what a generator throws.
function guarded() {
  try {
    yield "in try"
    throw "boom"
  } catch (e) {
    yield "caught " + e
  }
  try {
    try {
      yield "nested"
      local x = null
      x.missing = 1
    } catch (inner) {
      yield "inner caught"
      throw "rethrown"
    }
  } catch (outer) {
    yield "outer caught " + outer
  }
  yield "end"
}
foreach (v in guarded()) print(v + "\n")

// Resumed from deeper in the stack each time: the restored trap must point at the frame where
// the generator runs now, not where it was when it yielded.
function deep(n, g) {
  if (n == 0)
    return resume g
  local pad1 = n, pad2 = n * 2, pad3 = n * 3
  return deep(n - 1, g)
}
local gt = guarded()
print(deep(0, gt) + "\n")
print(deep(20, gt) + "\n")
print(deep(5, gt) + "\n")
print(deep(40, gt) + "\n")
print(deep(1, gt) + "\n")
print(deep(30, gt) + "\n")

// An error escaping a generator reaches the resumer's trap and kills the generator.
function failing() {
  yield 1
  throw {code = 42}
}
local gf = failing()
try {
  foreach (v in gf) print("got " + v + "\n")
} catch (e) {
  print("resumer caught code " + e.code + "\n")
}
try { resume gf } catch (e) { print(e + "\n") }
foreach (v in gf) print("never\n")

// An error inside a trap-free generator that the resumer does not catch ends the loop in the
// resumer's own trap further up, with the resumer's locals intact.
local keep = "kept"
function runner() {
  local mine = "mine"
  try {
    foreach (v in failing()) {}
  } catch (e) {
    return mine + " " + keep + " " + e.code
  }
}
print(runner() + "\n")

// A trap in the resumer stays in force across a generator that yields inside its own traps.
try {
  local g2 = guarded()
  resume g2
  resume g2
  throw "after resumes"
} catch (e) {
  print("resumer trap: " + e + "\n")
}

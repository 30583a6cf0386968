// Traps catch thrown values of every kind intact, unwind nested calls and loops, and leave
// the surrounding locals alone.
local t = {code = 5, tags = ["a", "b"]}
try { throw t } catch (e) { print((e == t) + " " + e.code + " " + e.tags[1] + "\n") }
foreach (v in [1, 2.5, "s", null, [7]]) {
  try { throw v } catch (e) { print(type(e) + "\n") }
}
function deep(n) { if (n == 0) throw "bottom"; return deep(n - 1) }
try { deep(50) } catch (e) { print(e + "\n") }
// Nested traps: the inner one rethrows, the outer one sees the new value.
try {
  try { null.x } catch (e) { throw "re: " + e }
} catch (e) { print(e + "\n") }
// A trap inside a loop catches each iteration's error and the loop goes on.
local n = 0
for (local i = 0; i < 5; i++) {
  try { if (i % 2) throw i; n += 10 } catch (e) { n += e }
}
print(n + "\n")
// Errors of natives (wrong argument types and counts, the native's own failure).
try { array("x") } catch (e) { print(e + "\n") }
try { array() } catch (e) { print(e + "\n") }
try { array(-2) } catch (e) { print(e + "\n") }
// break, continue and return leave the trap they are inside.
function firstOdd(a) {
  foreach (v in a) { try { if (v % 2) return v; continue } catch (e) {} }
  return null
}
print(firstOdd([2, 4, 9, 11]) + "\n")
local seen = ""
foreach (v in [1, 2, 3]) { try { if (v == 2) break; seen += v } catch (e) {} }
try { throw "after break" } catch (e) { print(seen + " " + e + "\n") }

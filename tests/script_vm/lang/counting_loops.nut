// Counting loops in every shape the interpreter runs fast, and the cases that leave the fast
// path: the results, the values the counter and the post-increment leave, and the errors.
local function count(label, f) { print(label + ": " + f() + "\n") }

count("i < n, i++", function() { local s = 0; for (local i = 0; i < 5; i++) s += i; return s })
count("i <= n, ++i", function() { local s = 0; for (local i = 1; i <= 5; ++i) s += i; return s })
count("i > n, i--", function() { local s = ""; for (local i = 5; i > 0; i--) s += i; return s })
count("i >= n, --i", function() { local s = ""; for (local i = 3; i >= -2; --i) s += i + ","; return s })
count("bound in a local", function() { local n = 4, s = 0; for (local i = 0; i < n; i++) s += 10; return s })
count("bound shrinks in the body", function() { local n = 10, k = 0; for (local i = 0; i < n; i++) { n--; k++ } return k })
count("counter moved in the body", function() { local k = 0; for (local i = 0; i < 20; i++) { i += 3; k++ } return k })
count("counter value after the loop", function() { local i = 0; for (; i < 7; i++) {} return i })
count("post-increment value kept", function() { local i = 0, j = -1; for (; i < 3; j = i++) {} return i + "/" + j })
count("float counter", function() { local s = ""; for (local i = 0.5; i < 3; i++) s += i + " "; return s })
count("float bound", function() { local k = 0; for (local i = 0; i < 2.5; i++) k++; return k })
count("counter turns float", function() { local s = ""; for (local i = 0; i < 3; i++) { s += i + " "; if (i == 1) i = 1.5 } return s })
count("continue and break", function() {
  local s = ""
  for (local i = 0; i < 10; i++) { if (i % 3 == 0) continue; if (i > 7) break; s += i }
  return s
})
count("constant bound on the left", function() { local s = ""; for (local i = 0; 4 > i; i++) s += i; return s })
count("constant bound, while and --", function() { local i = 5, s = ""; while (i >= 2) { s += i; --i } return s })
count("constant bound, counter turns null", function() {
  local s = ""
  try { for (local i = 0; i < 5; i++) { s += i; if (i == 2) i = null } } catch (e) { s += " error: " + e }
  return s
})
count("nested", function() { local s = 0; for (local i = 0; i < 4; i++) for (local j = 0; j < i; j++) s += j; return s })
count("while with i++", function() { local i = 0, s = 0; while (i < 6) { s += i; i++ } return s })
count("wraps past the largest integer", function() {
  local k = 0
  for (local i = 9223372036854775806; i > 0; i++) k++
  return k
})
count("string counter", function() {
  local s = "a", k = 0
  for (local i = "a"; i < "aaaa"; i += "a") k++
  return k
})

// A bound that stops being comparable fails at the loop's compare, with its message.
try {
  local n = 3
  for (local i = 0; i < n; i++)
    if (i == 1) n = {}
  print("no error\n")
} catch (e) {
  print("error: " + e + "\n")
}
try {
  local i = 0
  while (i < 3) { if (i == 2) i = null; else i++ }
  print("no error\n")
} catch (e) {
  print("error: " + e + "\n")
}

// Concatenation of integers formats them as tostring does.
print("x" + 0 + "|" + (-1) + "|" + 9223372036854775807 + "|" + (-9223372036854775807 - 1) + "|" + 12 + 3.5 + "\n")
print(7 + "" + 8 + "\n")
print((100).tostring() + "," + (-100).tostring() + "\n")

// Line hooks see every pass of a counting loop compiled with debug information.
local hooklines = ""
setdebughook(function(ev, src, line, name) { if (ev == 'l') hooklines += line + " " })
enabledebuginfo(true)
local hookedloop = compilestring("local s = 0\nfor (local i = 0; i < 3; i++)\n  s += i\nreturn s", "hookedloop")
enabledebuginfo(false)
local hooked_sum = hookedloop()
setdebughook(null)
print("hooked loop: " + hooked_sum + ", lines " + hooklines + "\n")

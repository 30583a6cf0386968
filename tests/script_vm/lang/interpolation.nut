// Interpolated strings end to end: the lexer's rewrite into a format string plus a call of
// the string method subst.
local x = 3, y = 4
print($"a{x}b{y+1}" + "\n")
print($"abc" + "|" + $"" + "|\n")
print($"{x}{y}" + "\n")
local t = {name = "N", list = ["p", "q"]}
print($"{t["name"]}:{t.list[1]}:{"}"}" + "\n")
print($"{ {a = 1}.a + 1 }" + "\n")
print($"{x / 2.0}" + "\n")
print($"{function() { return "fn" }()}" + "\n")
print($"\{x\} {x}" + "\n")
print($"\{0\} {x} \{1\}" + "\n")
print($"\{name\} {t}".slice(0, 7) + "\n")
print($"{"{0}"}{x}" + "\n")
print($"tab\there \"q\" {x}" + "\n")
print($"{x ? "yes" : "no"} {null} {1.5}" + "\n")
class V { function _tostring() { return "V" + this.x } x = 9 }
print($"<{V()}>" + "\n")
// an expression spanning lines keeps the later line numbers right
local s = $"{x +
  y}"
print(s + " line " + __LINE__ + "\n")

// compile errors
foreach (src in [
    "return $\"{f(}\"",
    "return $\"a}b\"",
    "return $\"{x /* c */}\"",
    "return $\"{x // c\n}\"",
    "return $\"{ $\"x\" }\"",
    "return $ \"x\"",
    "return $@\"x\"",
    "return $\"{}\"",
    "return $\"abc",
    "return $\"a\nb\"",
  ]) {
  try { compilestring(src); print("compiled\n") } catch (e) { print("error: " + e + "\n") }
}
print(compilestring("local a = 6\nreturn $\"{a/2}\"")() + "\n")

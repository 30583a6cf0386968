// `type` answers the plain type name of a value; `typeof` lets a `_typeof` metamethod of the
// value's class or delegate answer instead.
class Named {
  function _typeof() { return "Named" }
}
class Failing {
  function _typeof() { throw "no name" }
}
local tagged = {}.setdelegate({ _typeof = @() "Tagged" })
local values = [
  ["instance with _typeof", Named()],
  ["instance with failing _typeof", Failing()],
  ["table with _typeof delegate", tagged],
  ["blob", blob(2)],
  ["class", Named],
  ["plain table", {}],
  ["array", []],
  ["integer", 1],
  ["float", 1.5],
  ["bool", true],
  ["string", "s"],
  ["null", null],
  ["closure", @() 0],
  ["native closure", print],
  ["generator", (function() { yield 1 })()],
]
foreach (v in values) {
  local shown
  try {
    shown = typeof v[1]
  } catch (e) {
    shown = "error: " + e
  }
  print(v[0] + ": type " + type(v[1]) + ", typeof " + shown + "\n")
}

// Conversions of strings, numbers and bools, and the number default delegate.
function show(v) {
  if (v == null) print("null\n")
  else if (type(v) == "string") print("'" + v + "' (" + v.len() + ")\n")
  else print(type(v) + " " + v + "\n")
}
function fails(f) {
  try { f(); print("no error\n") } catch (e) { print("error: " + e + "\n") }
}

print("-- string tointeger, base 10\n")
foreach (s in ["12abc", "  -42", "+7", "1.9", "-1.9", "1e3", "2E2", "0x1F", "007", "9223372036854775807",
    "9223372036854775808", "-9223372036854775809", "99999999999999999999999", "1e30", "-1e30", "1e400",
    "3.", "12\x0034"])
  show(s.tointeger())
foreach (s in ["abc", "", " ", "-", ".", "e5", "x12"])
  fails(@() s.tointeger())

print("-- string tointeger with a base\n")
show("0x1F".tointeger(16))
show("ff".tointeger(16))
show("FF".tointeger(16))
show("-ff".tointeger(16))
show("777".tointeger(8))
show("101".tointeger(2))
show("z".tointeger(36))
show("0x10".tointeger(0))
show("010".tointeger(0))
show("10".tointeger(0))
show("1e".tointeger(16))      // e is a digit from base 14 up
show("1.8".tointeger(16))     // a dot selects float parsing in every base
show("1e2".tointeger(13))     // below 14 an e selects float parsing
show("12".tointeger(16.9))    // a float base is truncated
show("7fffffffffffffffff".tointeger(16))
foreach (b in [1, 37, -2, 100000000000, -100000000000])
  fails(@() "12".tointeger(b))
fails(@() "2".tointeger(2))
fails(@() "12".tointeger("10"))

print("-- string tofloat\n")
foreach (s in ["7", "1.5", "-2.25e1", "1e39", "-1e39", "12abc", "  3", "9223372036854775807", "0.1"])
  show(s.tofloat())
local nan = "nan.".tofloat()
show(nan != nan)
show("nan.".tointeger())
show("inf.".tointeger())
show("-inf.".tointeger())
foreach (s in ["abc", "", "e", ".", "nan"])
  fails(@() s.tofloat())

print("-- number delegate\n")
show((2.7).tointeger())
show((-2.7).tointeger())
show((5).tointeger())
show(true.tointeger())
show(false.tointeger())
show((7).tofloat())
show((2.5).tofloat())
show(true.tofloat())
show(false.tofloat())
show((1e30).tointeger())
show((-1e30).tointeger())
show((1e30 * 1e30 - 1e30 * 1e30).tointeger()) // NaN
show((42).tostring())
show((1.5).tostring())
show(true.tostring())
function char(c) { print("len " + c.len() + " byte " + c[0] + "\n") }
char((321).tochar())
char((65).tochar())
char((-191).tochar())
char((66.9).tochar())
char(true.tochar())
char((0).tochar())
char((255).tochar())
char((1e30).tochar())
char((-1e30).tochar())
show((1).weakref())
show((2.5).weakref())
show(false.weakref())
fails(@() (1).tointeger(10))

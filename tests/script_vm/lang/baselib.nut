// The global functions and constants every VM has, and the errors they raise themselves.
function show(f) { try { print(f() + "\n") } catch (e) { print("error: " + e + "\n") } }
class Msg { text = null; constructor(t) { text = t } function _tostring() { return "msg " + text } }
class BadMsg { function _tostring() { throw "broken" } }
function str(v) { return v == null ? "null" : type(v) + " " + v }

// print and error add nothing to what they are given; error goes to the error output (the
// runner's standard error).
print("a"); print(1); print(2.5); print(null); print(Msg("x")); print("\n")
error("e"); error(1); error(null); error("\n")

// Constants.
print(_version_ + " " + _charsize_ + " " + _intsize_ + " " + _floatsize_ + " " + PVOBJ_FLAG_IMMUTABLE + "\n")
print(type(_version_) + " " + getconsttable().PVOBJ_FLAG_IMMUTABLE + "\n")

// type names.
foreach (v in [null, 1, 1.5, true, "s", {}, [], show, print, getroottable(), newthread(show)])
  print(type(v) + " ")
print("\n")

// min and max keep the type of the winner; equal values never replace the current one.
show(@() str(min(3, 2.0, 2)))
show(@() str(max(1, 1.0)))
show(@() str(max(-5, 7, 3.5, 7.0)))
show(@() str(min(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0)))
show(@() min(1, 2, "x"))
show(@() min(1, 2, 3, 4, 5, 6, 7, 8, 9, "x"))
show(@() max(1))

// clamp.
show(@() str(clamp(5, 1, 3)))
show(@() str(clamp(0, 1, 3)))
show(@() str(clamp(2.5, 1, 3)))
show(@() str(clamp(3, 1.0, 3)))
show(@() clamp(2, 3, 1))
show(@() clamp("a", 1, 3))

// assert.
show(@() str(assert(1)))
show(@() str(assert("", "empty strings are true")))
show(@() assert(null))
show(@() assert(0.0))
show(@() assert(false, "with a message"))
show(@() assert(false, @() 42))
show(@() assert(false, function() { throw "inner" }))
show(@() assert(false, Msg("from _tostring")))
show(@() assert(false, BadMsg()))
show(@() assert(false, 7))
show(@() print(BadMsg()))

// array: sizes, fill values shared by reference, float sizes truncated, negative refused.
local t = {n = 1}
local a = array(2, t)
a[0].n = 9
print(a[1].n + " " + (a[0] == a[1]) + "\n")
local b = array(3)
print((b[0] == null) + " " + (b[2] == null) + "\n")
show(@() array(2.9)[1])
show(@() array(2.9)[2])
show(@() array(0, 5)[0])
show(@() array(-1))
show(@() array(-3, 0))
show(@() array("3"))

// freeze and getobjflags.
local ft = freeze({x = 1})
print(getobjflags(ft) + " " + getobjflags({}) + " " + getobjflags(1) + " " + ft.x + "\n")
show(function() { ft.x = 2 })
show(function() { ft.y <- 2 })
local orig = [1]
local fa = freeze(orig)
show(function() { orig[0] = 5; return orig[0] + " " + fa[0] + " " + getobjflags(orig) })
show(function() { fa[0] = 6 })
show(@() freeze(1))
show(@() freeze("s"))

// compilestring: the closure is not called; the source name defaults to "unnamedbuffer".
local f = compilestring("return 6 * 7")
print(type(f) + " " + f() + "\n")
show(@() compilestring("return (", "piece.nut"))
show(@() compilestring("local x = ", null))
local g = compilestring("return getstackinfos(1).src", "named.nut")
print(g() + " " + compilestring("return getstackinfos(1).src")() + "\n")

// getstackinfos: level 0 is the native itself; beyond the call depth is null.
local s0 = getstackinfos(0)
print(s0.func + " " + s0.src + " " + s0.line + "\n")
function where() {
  local depthprobe = 12
  local i = getstackinfos(1)
  return i.func + " " + i.src + " " + i.line + " " + i.locals.depthprobe + " " + ("this" in i.locals)
}
print(where() + "\n")
print((getstackinfos(50) == null) + " " + (getstackinfos(1.7).line == getstackinfos(1).line) + "\n")

// callee: the script function that called it.
function me() { return callee() == me }
print(me() + "\n")

// Root and constants tables.
local root = getroottable()
local newroot = {print = print, show = show, getroottable = getroottable, setroottable = setroottable}
local prev = setroottable(newroot)
print((prev == root) + " " + (getroottable() == newroot) + "\n")
setroottable(root)
show(@() setroottable(5))
show(@() setconsttable(null))
local cprev = setconsttable({})
print((cprev.PVOBJ_FLAG_IMMUTABLE) + "\n")
setconsttable(cprev)

// collectgarbage answers how many objects the cycle collector freed.
local cyc = {}
cyc.self <- cyc
cyc = null
local freed = collectgarbage()
print(type(freed) + " " + (freed >= 1) + "\n")

// Debug hook: call and return events of script frames, line events only for code compiled
// with debug information enabled; null removes the hook.
local events = ""
function hook(ev, src, line, name) {
  if (ev == 'c' || ev == 'r') events += format_ev(ev) + (name == null ? "?" : name) + " "
  else if (ev == 'l') events += "l" + line + " "
}
function format_ev(ev) { return ev == 'c' ? "c:" : "r:" }
function hooked() { return 1 }
local plain = compilestring("local a = 1\nreturn a", "plain")
enabledebuginfo(true)
local lined = compilestring("local a = 1\nlocal b = 2\nreturn a + b", "lined")
enabledebuginfo(0)
setdebughook(hook)
hooked()
plain()
lined()
setdebughook(null)
hooked()
print(events + "\n")

// The error handler: replaced by seterrorhandler (here with one that prints to standard
// output); an error caught by a trap does not reach it.
seterrorhandler(function(e) { print("handler saw: " + e + "\n") })
try { throw "caught" } catch (e) { print("trap saw: " + e + "\n") }

// Wrong argument counts are refused before the function runs.
show(@() type())
show(@() clamp(1, 2))
show(@() newthread(1))
print("done\n")
throw "uncaught"

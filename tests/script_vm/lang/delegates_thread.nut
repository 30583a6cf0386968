// Driving threads: call, wakeup, wakeupthrow, status and stack descriptions. The error
// handler prints, so the output shows where it runs.
seterrorhandler(function(e) { print("handler: " + e + "\n") })
function body(a, b) {
  print("start " + a + " " + b + "\n")
  local got = suspend("first")
  print("got " + got + "\n")
  try {
    got = suspend("second")
  } catch (e) {
    print("caught " + e + "\n")
    got = suspend("third")
  }
  local x = suspend("fourth")
  return "done " + got + " " + x
}
local t = newthread(body)
print(t.getstatus() + "\n")
try t.wakeup(1) catch (e) print(e + "\n")
try t.wakeupthrow(1) catch (e) print(e + "\n")
print(t.call(1, 2) + "\n")
print(t.getstatus() + "\n")
print(t.wakeup("w1") + "\n")
print(t.wakeupthrow("boom") + "\n")
print(t.wakeup("w3") + "\n")
print(t.wakeup() + "\n")
print(t.getstatus() + "\n")

local t2 = newthread(function() { suspend(1); return 2 })
t2.call()
try t2.wakeupthrow("uncaught") catch (e) print("propagated " + e + "\n")
print(t2.getstatus() + "\n")

local t3 = newthread(function() { suspend(1); return 2 })
t3.call()
print(t3.wakeupthrow("quiet", false) + "\n")
print(t3.getstatus() + "\n")

local t4 = newthread(function(x) { throw "thread failed " + x })
try t4.call(5) catch (e) print("caller sees: " + e + "\n")

local t5 = newthread(function(n) {
  if (n > 0) {
    local r = callee()(n - 1)
    return r
  }
  return suspend("deep")
})
print(t5.call(2) + "\n")
print(t5.getstackinfos(0).line + " " + t5.getstackinfos(1).line + " " + t5.getstackinfos(2).line + " " + t5.getstackinfos(3) + "\n")
print(t5.wakeup("x") + " " + t5.getstatus() + "\n")

// A thread that is running cannot be woken from inside.
local self = null
local t6 = newthread(function() { try self.wakeup(1) catch (e) print(e + "\n"); return 0 })
self = t6
t6.call()
print(typeof t6.weakref() + " " + (t6.weakref().ref() == t6) + " " + typeof t6.tostring() + "\n")

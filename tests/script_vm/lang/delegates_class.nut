// Methods of classes, instances and weak references.
class A {
  x = 1
  function _add(o) { return "added" }
  function _call(env, p, q) { return p }
}
class B extends A { y = 2 }
print((B.getbase() == A) + " " + A.getbase() + "\n")
A.newmember("m", 5)
A.newmember("s", "stat", null, true)
A.rawnewmember("r", 6)
print(A.rawin("r") + " " + A.rawin("nope") + " " + A.rawget("m") + "\n")
try A.rawget("nope") catch (e) print(e + "\n")
try A.newmember(null, 1) catch (e) print(e + "\n")
print(A().m + " " + A.s + "\n")
// Once instantiated only static members may be added.
try A.newmember("late", 1) catch (e) print(e + "\n")
A.newmember("late", "static ok", null, true)
print(A.late + "\n")
print(typeof A.getmetamethod("_add") + " " + B.getmetamethod("_sub") + "\n")
try A.getmetamethod("add") catch (e) print(e + "\n")

// newmember honours _newmember, rawnewmember does not.
class H {
  function _newmember(key, value, isstatic) { print("_newmember " + key + " " + value + " " + isstatic + "\n") }
}
H.newmember("a", 1)
H.newmember("b", 2, "attrs", true)
H.rawnewmember("c", 3)
print(H.rawin("a") + " " + H.rawget("c") + " " + (H.rawset("d", 4) == H) + " " + H.d + "\n")

local i = A.instance()
print((i.getclass() == A) + " " + i.rawget("x") + " " + i.rawin("m") + "\n")
print((i.rawset("x", 9) == i) + " " + i.x + " " + typeof i.getmetamethod("_add") + " " + i.getmetamethod("_sub") + "\n")
local fi = A.getfuncinfos()
foreach (p in fi.parameters) print(p + " ")
print("\n" + i.getfuncinfos().name + " " + B.getfuncinfos().name + "\n")

class C { v = 3; constructor(n) { v = n } }
print(C.call(null, 4).v + " " + C.acall([null, 5]).v + " " + C.pcall(null, 6).v + " " + C.pacall([null, 7]).v + "\n")
print(C.getfuncinfos() + " " + C(1).getfuncinfos() + "\n")

local u = C.__merge({ w = 8 }, B)
print(u.w + " " + u.y + " " + u.v + " " + (u.getbase() == null) + "\n")
class D {}
print((D.__update({ z = 10 }, { q = 11 }) == D) + " " + D.z + " " + D.q + "\n")
try D.__update(1) catch (e) print(e + "\n")
try D.__update({ ok = 1 }, 2) catch (e) print(e + "\n")
try freeze(D).__update({ z = 1 }) catch (e) print(e + "\n")

function make() { local o = C(7); local w = o.weakref(); print(w.ref().v + "\n"); return w }
local w = make()
print(w.ref() + " " + typeof w.weakref() + " " + typeof w.tostring() + "\n")
local kept = C(11)
print((kept.weakref().ref() == kept) + " " + (A.weakref().ref() == A) + "\n")

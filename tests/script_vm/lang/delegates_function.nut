// Methods every function answers: calls with an explicit `this`, environments, roots,
// descriptions and free variables.
function count(c) { local n = 0; foreach (x in c) n++; return n }
local env = { name = "env" }
function f(a, b) { return this.name + ":" + a + "," + b }
print(f.call(env, 1, 2) + "\n")
print(f.acall([env, 3, 4]) + "\n")
print(f.pcall(env, 5, 6) + "\n")
print(f.pacall([env, 7, 8]) + "\n")
local g = f.bindenv(env)
print(g(9, 10) + " " + (g != f) + "\n")
try f.call({}, 1, 2) catch (e) print(e + "\n")

// call of a script closure replaces the method's frame: the caller sees no native level.
function depth() { return getstackinfos(2).func }
function outer() { return depth.call(null) }
print(outer() + "\n")
// Natives are called normally.
print(print.call(null, "native call\n") + "\n")

function h(x, y, ...) { return x }
local fi = h.getfuncinfos()
print(fi.native + " " + fi.name + " " + fi.varargs + " " + fi.freevars + " " + fi.src + " " + fi.docstring + "\n")
print(count(fi.parameters) + ":")
foreach (p in fi.parameters) print(" " + p)
print("\n")
function d(x, y = 7, z = "s") { return x }
fi = d.getfuncinfos()
print(fi.varargs + " " + count(fi.parameters) + " " + count(fi.defparams) + " " + fi.defparams[0] + " " + fi.defparams[1] + "\n")
local ni = print.getfuncinfos()
print(ni.native + " " + ni.name + " " + ni.paramscheck + " " + ni.typecheck + " " + ni.freevars + "\n")
local ai = array.getfuncinfos()
print(ai.paramscheck + " " + count(ai.typecheck) + "\n")

local a = 1, b = 2
local cl = function() { return a + b }
print(cl.getfuncinfos().freevars + " " + cl.getfreevar(0).name + "=" + cl.getfreevar(0).value + " " + cl.getfreevar(1).name + "=" + cl.getfreevar(1).value + "\n")
try cl.getfreevar(5) catch (e) print(e + "\n")
try cl.getfreevar(-1) catch (e) print(e + "\n")
try print.getfreevar(0) catch (e) print(e + "\n")

print((f.getroot() == getroottable()) + "\n")
local r = { name = "other root" }
local k = function() { return ::name }
print((k.setroot(r) == k) + " " + k() + " " + (k.getroot() == r) + "\n")
try k.setroot(1) catch (e) print(e + "\n")
print(typeof f.weakref() + " " + (f.weakref().ref() == f) + " " + typeof f.tostring() + "\n")

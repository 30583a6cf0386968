// String default delegate: every method with its edge cases and errors.
function show(v) {
  if (v == null) print("null\n")
  else if (type(v) == "string") print("'" + v + "'\n")
  else print(v + "\n")
}
function pieces(arr) {
  local s = ""
  foreach (p in arr) s += "[" + p + "]"
  print(s + "\n")
}
function fails(f) {
  try { f(); print("no error\n") } catch (e) { print("error: " + e + "\n") }
}

print("-- len, tostring, hash\n")
show("".len())
show("h\x00llo".len())
show("abc".tostring())
show("abc".hash() == "abc".hash())
show("abc".hash() >= 0 && "zzzzzzzzzzzzzzz".hash() >= 0 && "".hash() >= 0)

print("-- slice\n")
local h = "hello"
show(h.slice(-3))
show(h.slice(2, 100))
show(h.slice(4, 2))
show(h.slice(1))
show(h.slice(1, -1))
show(h.slice(-100, 2))
show(h.slice(0))
show("".slice(0, 5))
show(h.slice(1.9, 3.2))

print("-- indexof, contains\n")
show("abcabc".indexof("c", 3))
show("abcabc".indexof("c"))
show("abc".indexof("x"))
show("abc".indexof("a", 3))
show("abc".indexof("a", -1))
show("abc".indexof("", 1))
show("abc".indexof("bc", 1))
show("abcabc".contains("ca"))
show("abc".contains("x"))
show("abc".contains("a", 1))
show("abc".contains("", 3))
fails(@() "abc".indexof(1))

print("-- tolower, toupper\n")
show(h.toupper(1, 3))
show(h.toupper())
show("HeLLo World".tolower())
show("ABCDE".tolower(-2))
show("ABCDE".tolower(1, -1))
show("a\xe9z".toupper() == "A\xe9Z")
show("A\xc9Z".tolower() == "a\xc9z")
show("".toupper())
fails(@() h.toupper(3, 1))
fails(@() h.toupper(0, 6))
fails(@() h.toupper(-10, 2))

print("-- subst\n")
show("{0} and {1}".subst(1, "x"))
show("{1}".subst(5))
show("{}".subst(5))
show("{name}".subst({name = "a"}))
show("{name}".subst(1, {}, {name = 2}))
show("{{0}}".subst(7))
show("{0}{0}".subst("{0}"))
show("ab".subst(1))
show("{0}-{0}-{0}".subst("abcdefghij"))
local long = ""
for (local i = 0; i < 300; i++) long += "0123456789"
local grown = "<{0}|{1}|{a}>".subst(long, long + long, {a = long})
show(grown.len())
show(grown.slice(0, 4) + grown.slice(-4))
show(grown == "<" + long + "|" + long + long + "|" + long + ">")
show("{0".subst(1))
show("x{00}y{2}z".subst("a", "b", "c"))
show("{99999999999999999999999}".subst(1))
show("{a}{b}{c}".subst({a = 1}, 5, {b = 2, a = 3}))
show("{x}".subst({x = null}))
// names resolve through the hash chains of a big table; integer keys never match a name
local big = {}
for (local i = 0; i < 200; i++) { big["k" + i] <- i * 10; big[i] <- "int key" }
show("{k0} {k17} {k199} {k200} {5}".subst(big))
show("{0} {1} {2}".subst(1.5, true, null))
show("{k}".subst({k = "weak target".weakref()}))
class P { function _tostring() { return "P!" } }
show("<{0}>".subst(P()))
class Bad { function _tostring() { throw "boom" } }
fails(@() "{0}".subst(Bad()))

print("-- replace\n")
show("aaa".replace("a", "bb"))
show("aaaa".replace("aa", "b"))
show("abc".replace("", "x"))
show("ab".replace("abc", "x"))
show("a.b.c".replace(".", ""))
show("xyx".replace("x", "xx"))
show("ab".replace("ab", long).len())
show(long.replace("0", "").len())

print("-- join, concat\n")
show(", ".join([1, null, "", 2], true))
show(", ".join([1, null]))
show(", ".join([]))
show("".join(["a", "b", "c"]))
show("-".join([1, 2, 3, 4], @(x) x % 2 == 0))
show("+".join(["a", null, ""], false))
show("/".join([null, ""], true))
fails(@() "-".join([1], true, 3))
fails(@() "-".join([Bad()]))
show("-".concat(1, 2.5, "x"))
fails(@() "-".concat())
show(", ".concat("only"))
fails(@() "-".concat(1, Bad()))

print("-- split\n")
pieces(" a  b ".split())
pieces("\t\n a\r\vb\fc ".split())
pieces("   ".split())
foreach (p in "a\xa0b".split()) show(p.len()) // 0xA0 is no white space
pieces("a,,b,".split(","))
pieces("".split(","))
pieces("a--b--".split("--"))
pieces("abc".split("abcd"))
pieces("one".split("one"))
foreach (p in "a\x00b|a\x00c".split("\x00c")) show(p.len()) // zero bytes compare like any byte
fails(@() "abc".split(""))

print("-- weakref\n")
local ws = "some string".weakref()
show(type(ws))
show(type((1).weakref()) + " " + (1.5).weakref() + " " + true.weakref())

print("-- a failing join filter fails join (the error handler is off: the call raises)\n")
seterrorhandler(null)
fails(@() "-".join([1], function(x) { throw "filter failed" }))
local seen = {s = ""}
fails(@() "-".join([1, 2, 3], function(x) { seen.s += x; if (x == 2) throw "stop at " + x; return true }))
show(seen.s)
local self_seen = {s = ""}
show("|".join(["a", "b"], function(x) { self_seen.s += this; return x != "a" }))
show(self_seen.s)

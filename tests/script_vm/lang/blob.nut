// Blobs: readn/writen in every width, seek/tell/eos, indexing, foreach, resize, swaps,
// cloning, readblob/writeblob and the blob library globals.
local function bytes(b) {
  local s = ""
  foreach (i, x in b) s += (i ? " " : "") + x
  return "[" + s + "]"
}

local b = blob(4)
print("blob(4): len " + b.len() + ", bytes " + bytes(b) + ", typeof " + typeof b + "\n")
b.writen(0x01020304, 'i')
print("writen(0x01020304, 'i'): " + bytes(b) + ", tell " + b.tell() + ", eos " + b.eos() + "\n")

// Every format written at the end, then read back from the start.
local w = blob()
local values = [[0xFF, 'b'], [-1, 'c'], [-2, 's'], [65535, 'w'], [-5, 'i'], [0x123456789A, 'l'],
  [1.5, 'f'], [-0.25, 'd'], [0x1FF, 'b'], [0x12345, 'w'], [3, 'f']]
foreach (p in values) w.writen(p[0], p[1])
print("written: len " + w.len() + "\n")
w.seek(0)
foreach (p in values) {
  local x = w.readn(p[1])
  print(format("%c", p[1]) + " -> " + x + " (" + typeof x + ")\n")
}
print("eos after reading all: " + w.eos() + "\n")
try { w.readn('i') } catch (e) print("readn at the end: " + e + "\n")

// Sign and width of the same two bytes FF FF.
local ff = blob(2)
ff[0] = 0xFF
ff[1] = 0xFF
foreach (f in ['b', 'c', 'w', 's']) {
  ff.seek(0)
  print("FF FF read as " + format("%c", f) + ": " + ff.readn(f) + "\n")
}
try { ff.readn('q') } catch (e) print("readn('q'): " + e + "\n")
try { ff.writen(1, 'q') } catch (e) print("writen(1, 'q'): " + e + "\n")

// Growth: 10 bytes into an empty blob, then one more.
local g = blob()
g.writestring("0123456789")
print("after 10 bytes: len " + g.len() + ", tell " + g.tell() + "\n")
g.writen(33, 'b')
print("after 11 bytes: len " + g.len() + ", text " + g.tostring() + "\n")

// Seeking.
local s = blob(4)
print("seek(-1, 'e') " + s.seek(-1, 'e') + " tell " + s.tell() + "; seek(1, 'e') " + s.seek(1, 'e')
  + "; seek(5) " + s.seek(5) + "; seek(4) " + s.seek(4) + " eos " + s.eos() + "; seek(-2, 'c') "
  + s.seek(-2, 'c') + " tell " + s.tell() + "; seek(-3, 'c') " + s.seek(-3, 'c') + "\n")
try { s.seek(0, 'x') } catch (e) print("seek(0, 'x'): " + e + "\n")

// Indexing.
local r = (s[1] = 300)
print("s[1] = 300 answers " + r + ", stores " + s[1] + "\n")
try { s[4] } catch (e) print("s[4]: " + e + "\n")
try { s[-1] = 1 } catch (e) print("s[-1] = 1: " + e + "\n")
try { s.foo } catch (e) print("s.foo: " + e + "\n")

// Resize, swaps, clone.
local z = blob(0)
z.resize(10)
print("blob(0).resize(10): len " + z.len() + "\n")
local t = blob(10)
t.seek(8)
t.resize(4)
print("blob(10) at 8, resize(4): len " + t.len() + ", tell " + t.tell() + "\n")
try { t.resize(-1) } catch (e) print("resize(-1): " + e + "\n")
local sw = blob()
sw.writestring("\x01\x02\x03")
sw.swap2()
print("swap2 of 01 02 03: " + bytes(sw) + "\n")
sw.swap4()
print("swap4 of three bytes: " + bytes(sw) + "\n")
local sw4 = blob()
sw4.writen(0x04030201, 'i')
sw4.writen(5, 'b')
sw4.swap4()
print("swap4 of 01 02 03 04 05: " + bytes(sw4) + "\n")
local c = clone sw4
c[0] = 99
print("clone: " + bytes(c) + ", original " + bytes(sw4) + ", clone tell " + c.tell() + "\n")

// readblob and writeblob.
local src = blob()
src.writestring("abcdefghij")
src.seek(8)
local part = src.readblob(100)
print("readblob(100) at 8: " + part.tostring() + " (len " + part.len() + ")\n")
try { src.readblob(1) } catch (e) print("readblob at the end: " + e + "\n")
try { src.readblob(-1) } catch (e) print("readblob(-1): " + e + "\n")
local dst = blob()
print("writeblob answers " + dst.writeblob(part) + ", writestring answers " + dst.writestring("xyz")
  + ", content " + dst.tostring() + "\n")
try { dst.writeblob(stdout) } catch (e) print("writeblob(stdout): " + e + "\n")
try { blob(-1) } catch (e) print("blob(-1): " + e + "\n")

// Globals.
print("castf2i(1.0) " + castf2i(1.0) + ", casti2f(1065353216) " + casti2f(1065353216)
  + ", castf2i(-2) " + castf2i(-2) + "\n")
print("swap2(0x1234) " + format("%x", swap2(0x1234)) + ", swap4(1) " + swap4(1)
  + ", swap4(0x11223344) " + format("%x", swap4(0x11223344)) + ", swapfloat twice "
  + swapfloat(swapfloat(1.25)) + "\n")

// Methods on the wrong objects.
class Other {
  tell = null
  tostring = null
}
local o = Other()
o.tell = s.tell
o.tostring = s.tostring
try { o.tell() } catch (e) print("stream method on another instance: " + e + "\n")
try { o.tostring() } catch (e) print("blob method on another instance: " + e + "\n")
o.tell = stream.tell
try { o.tell() } catch (e) print("base method on another instance: " + e + "\n")

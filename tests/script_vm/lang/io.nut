// Files: writing, reading back, seeking, modes, closing, the standard streams and errors,
// all inside a scratch folder that the test removes again.
local dir = (getenv("TMPDIR") || "/tmp") + "/pv_io_" + time() + "_" + rand()
system("mkdir -p '" + dir + "'")
local path = dir + "/data.bin"

local f = file(path, "wb+")
print("typeof " + typeof f + ", len " + f.len() + ", eos " + f.eos() + "\n")
print("writestring answers " + f.writestring("head:") + "\n")
foreach (p in [[0x01020304, 'i'], [-2, 's'], [2.5, 'f'], [-1, 'l'], [200, 'b']]) f.writen(p[0], p[1])
local payload = blob()
payload.writestring("tail")
print("writeblob answers " + f.writeblob(payload) + ", len " + f.len() + ", tell " + f.tell() + "\n")
print("flush answers " + f.flush() + "\n")
print("seek(5) " + f.seek(5) + ", readn('i') " + format("%x", f.readn('i')) + ", readn('s') " + f.readn('s')
  + ", readn('f') " + f.readn('f') + ", readn('l') " + f.readn('l') + ", readn('b') " + f.readn('b') + "\n")
print("rest: " + f.readblob(100).tostring() + ", eos " + f.eos() + "\n")
try { f.readblob(1) } catch (e) print("readblob at the end: " + e + "\n")
try { f.readn('i') } catch (e) print("readn at the end: " + e + "\n")
print("seek(-4, 'e') " + f.seek(-4, 'e') + ", readblob(2) " + f.readblob(2).tostring() + ", seek(-2, 'c') "
  + f.seek(-2, 'c') + ", tell " + f.tell() + "\n")
f.close()
f.close()
try { f.tell() } catch (e) print("tell after close: " + e + "\n")

// Appending and reading in text modes.
local a = file(path, "a")
a.writestring("+more")
a.close()
local rd = file(path, "rb")
print("after append: len " + rd.len() + ", last bytes ")
rd.seek(-5, 'e')
print(rd.readblob(5).tostring() + "\n")
try { rd.writestring("x") } catch (e) print("writing a read-only file: " + e + "\n")
rd.close()

// Modes, missing files, wrong arguments.
foreach (m in ["r+b", "w+", "rb+", "x", "rw", "r++", "", "wbb"]) {
  try { local h = file(path, m); h.close(); print("mode '" + m + "' opens\n") }
  catch (e) print("mode '" + m + "': " + e + "\n")
}
try { file(dir + "/missing.bin", "r") } catch (e) print("missing file: " + e + "\n")
try { file(1, 2) } catch (e) print("file(1, 2): " + e + "\n")
try { file(path) } catch (e) print("file(path): " + e + "\n")

// The standard streams are files that close() leaves open.
print("stdout is a " + typeof stdout + ", stdin a " + typeof stdin + ", stderr a " + typeof stderr + "\n")
stdout.close()
stdout.flush()
stdout.writestring("written through stdout after close()\n")
stdout.flush()

remove(path)
print("removed: " + (system("test -e '" + path + "'") != 0) + "\n")
print("scratch folder removed: " + system("rmdir '" + dir + "'") + "\n")

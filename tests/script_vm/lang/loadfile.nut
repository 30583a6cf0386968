// Loading and running script files: plain text, UTF-8 with a byte-order mark, UCS-2 in both
// byte orders, closure streams, and the errors; every file lives in a scratch folder that
// the test removes again.
local dir = (getenv("TMPDIR") || "/tmp") + "/pv_load_" + time() + "_" + rand()
system("mkdir -p '" + dir + "'")
local made = {}

local function put(name, text) {
  local path = dir + "/" + name
  local f = file(path, "wb")
  f.writestring(text)
  f.close()
  made[path] <- true
  return path
}

local function put_ucs2(name, mark, text, bigendian) {
  local b = blob()
  b.writen(bigendian ? swap2(mark) : mark, 'w')
  foreach (ch in text) {
    local unit = ch < 0 ? ch + 256 : ch
    b.writen(bigendian ? swap2(unit) : unit, 'w')
  }
  local path = put(name, "")
  local f = file(path, "wb")
  f.writeblob(b)
  f.close()
  return path
}

local source = "return \"caf\xc3\xa9 \" + (6 * 7)"
local files = [
  ["plain", put("plain.nut", source)],
  ["UTF-8 with mark", put("bom.nut", "\xef\xbb\xbf" + source)],
  ["UCS-2 LE", put_ucs2("le.nut", 0xFEFF, "return \"ucs \" + (6 * 7)", false)],
  ["UCS-2 BE", put_ucs2("be.nut", 0xFEFF, "return \"ucs \" + (6 * 7)", true)],
]
foreach (entry in files) {
  local fn = loadfile(entry[1])
  print(entry[0] + ": " + typeof fn + " answering '" + fn() + "', dofile answers '" + dofile(entry[1]) + "'\n")
}

// UCS-2 characters above 0x7F reach the compiler intact (as UTF-8).
local wide = dir + "/wide.nut"
local wb = blob()
foreach (u in [0xFEFF, 0x72, 0x65, 0x74, 0x75, 0x72, 0x6E, 0x20, 0x22, 0xE9, 0x4E2D, 0x22]) wb.writen(u, 'w')
local wf = file(wide, "wb")
wf.writeblob(wb)
wf.close()
made[wide] <- true
print("UCS-2 e-acute and U+4E2D arrive as UTF-8: " + (loadfile(wide)() == "\xc3\xa9\xe4\xb8\xad") + "\n")

// dofile runs with the caller's `this`.
local env = { start = 100, run = function(path) { return dofile(path) } }
local envfile = put("env.nut", "return this.start + 1")
print("dofile in an environment: " + env.run(envfile) + "\n")

// A closure written to a file loads back and runs the same.
local function adder(a, b) { return a * 10 + b }
local saved = dir + "/adder.cnut"
made[saved] <- true
print("writeclosuretofile answers the closure: " + (writeclosuretofile(saved, adder) == adder) + "\n")
local marker = file(saved, "rb")
print("closure stream starts with " + format("%x", marker.readn('w')) + "\n")
marker.close()
local back = loadfile(saved)
print("reloaded closure: " + back(4, 2) + "\n")
local saved2 = dir + "/plain.cnut"
made[saved2] <- true
writeclosuretofile(saved2, @() "run from a stream")
print("dofile of a closure stream: " + dofile(saved2) + "\n")

// A damaged closure stream is refused rather than run.
local damaged = put("damaged.cnut", "\xfa\xfa\x01\x02\x03")
try { loadfile(damaged); print("damaged stream loaded\n") } catch (e) print("damaged stream refused\n")

// Errors.
local badmark = put("badmark.nut", "\xef\xbb\x00return 1")
local shortmark = put("shortmark.nut", "\xef\xbb")
local empty = put("empty.nut", "")
local broken = put("broken.nut", "return (")
print("empty file: " + typeof loadfile(empty) + " answering " + loadfile(empty)() + "\n")
foreach (p in [badmark, shortmark, dir + "/missing.nut"]) {
  try { loadfile(p); print("loaded\n") } catch (e) print(e + "\n")
}
try { loadfile(broken) } catch (e) print("compile error: " + e + "\n")
try { dofile(dir + "/missing.nut") } catch (e) print("dofile: " + e + "\n")
try { writeclosuretofile(dir + "/no/such/dir.cnut", adder) } catch (e) print("writeclosuretofile: " + e + "\n")
try { writeclosuretofile(saved, 1) } catch (e) print(e + "\n")

foreach (p, _ in made) remove(p)
print("scratch folder removed: " + system("rmdir '" + dir + "'") + "\n")

// The system library: the shell, the environment, clocks, calendar dates, remove and rename.
print("system(true) = " + system("true") + "\n")
print("system(exit 3) is nonzero: " + (system("exit 3") != 0) + "\n")
print("getenv(HOME) is a string: " + (typeof getenv("HOME") == "string") + "\n")
print("getenv of an unset variable: " + getenv("VELKRIN_TEST_SURELY_UNSET_VARIABLE") + "\n")

local fields = ["sec", "min", "hour", "day", "month", "year", "wday", "yday"]
local function show(label, d) {
  local line = label + ":"
  foreach (f in fields) line += " " + f + "=" + d[f]
  print(line + "\n")
}
show("date(0, 'u')", date(0, 'u'))
// 2000-02-29 23:59:59 UTC, a Tuesday and day 59 of a leap year.
show("date(951868799, 'u')", date(951868799, 'u'))
show("date(-1, 'u')", date(-1, 'u'))
// A float time is truncated: the last second of the first day.
show("date(86399.5, 'u')", date(86399.5, 'u'))
local now = date()
print("date() has a plausible year: " + (now.year >= 2024) + "\n")
local local0 = date(0)
print("date(0) is local: " + (local0.year == 1969 || local0.year == 1970) + "\n")

print("time() is an integer after 2020: " + (typeof time() == "integer" && time() > 1577836800) + "\n")
local c0 = clock()
print("clock() is a non-negative float: " + (typeof c0 == "float" && c0 >= 0) + "\n")

// remove and rename in a scratch folder of their own, removed at the end.
local dir = (getenv("TMPDIR") || "/tmp") + "/pv_systemlib_" + time() + "_" + rand()
print("mkdir: " + system("mkdir -p '" + dir + "'") + "\n")
local a = dir + "/a.txt", b = dir + "/b.txt"
print("create: " + system("echo hello > '" + a + "'") + "\n")
print("rename answers " + rename(a, b) + "\n")
print("old name gone: " + (system("test -e '" + a + "'") != 0) + ", new name there: " + (system("test -e '" + b + "'") == 0) + "\n")
try { rename(a, b) } catch (e) print("rename of a missing file: " + e + "\n")
print("remove answers " + remove(b) + "\n")
print("removed: " + (system("test -e '" + b + "'") != 0) + "\n")
try { remove(b) } catch (e) print("remove of a missing file: " + e + "\n")
print("rmdir: " + system("rmdir '" + dir + "'") + "\n")

local errors = [
  @() system(1), @() system(), @() getenv(null), @() date("x"),
  @() remove(), @() rename("x"), @() time(1),
]
foreach (f in errors) {
  try { f(); print("no error\n") }
  catch (e) print(e + "\n")
}

// The string library: format and printf over every conversion, trimming, splitting,
// escaping, prefix and suffix tests, and their errors.
local function show(label, value) { print(label + " -> '" + value + "'\n") }

show("%d items", format("%d items", 3))
show("%5.2f", format("%5.2f", 3.14159))
show("%x", format("%x", 255))
show("%s=%d", format("%s=%d", "a", 1.9))
show("%%", format("%%"))
show("%c", format("%c", 65))
show("%5s|", format("%5s|", "ab"))
show("%-5s|", format("%-5s|", "ab"))
show("%.1s|", format("%.1s|", "xyz"))
show("%i %u", format("%i %u", -7, 7))
show("%o %X %#x", format("%o %X %#x", 8, 255, 255))
show("%+d % d %05d %-4d|", format("%+d % d %05d %-4d|", 5, 5, 5, 5))
show("%d of true", format("%d", true))
show("%d of the smallest integer", format("%d", -9223372036854775807 - 1))
show("%x of -1", format("%x", -1))
show("%e %E", format("%e %E", 1234.5, 0.00025))
show("%g %G", format("%g %G", 0.0001, 1e20))
show("%f of an integer", format("%f", 2))
show("%.0f %.f", format("%.0f %.f", 2.5, 3.5))
show("%.10f of 0.1 (a 32-bit float)", format("%.10f", 0.1))
show("%99d| (widest)", format("%99d|", 1))
show("%10.3e|", format("%10.3e|", -1.5))
show("%c of 0x141 (low byte)", format("%c", 0x141))
show("%s and %s", format("%s and %s", "one", "two"))
show("no conversions", format("no conversions"))
show("%d%%", format("%d%%", 50))
show("%s of an empty string", format("[%s]", ""))
show("zero byte in the format kept", format("a\x00b%d", 1) == "a\x00b1")
show("20 characters after the %", format("%-+ #0-+ #0-+ #012.10f|", 1.5))

local errors = [
  @() format("%d"), @() format("%d %d", 1), @() format("%123d", 1), @() format("%.123f", 1.0),
  @() format("%y", 1), @() format("%d", "x"), @() format("%s", 1), @() format("%f", "1"),
  @() format("%c", null), @() format("%-+ #0-+ #0-+ #0-+ #01.1d", 1), @() format(1), @() format(),
  @() printf("%d"),
]
foreach (f in errors) {
  try { f(); print("no error\n") }
  catch (e) print(e + "\n")
}

printf("printf: %s-%03d|%5.1f\n", "p", 7, 2.25)
print("printf answers " + printf("") + "\n")

show("strip", strip("  a b  "))
show("strip of blanks", strip("   "))
show("strip of tabs and newlines", strip("\t\n\r\v\f x \n"))
show("lstrip", lstrip("  a "))
show("rstrip", rstrip("  a "))
show("strip of an empty string", strip(""))

local function pieces(a) {
  local s = "", n = 0
  foreach (x in a) { s += "<" + x + ">"; n++ }
  return n + ":" + s
}
show("split('a,b;;c', ',;')", pieces(split("a,b;;c", ",;")))
show("split skipping empty pieces", pieces(split("a,b;;c", ",;", true)))
show("split('a,', ',')", pieces(split("a,", ",")))
show("split(',a', ',')", pieces(split(",a", ",")))
show("split('', ',')", pieces(split("", ",")))
show("split without separators present", pieces(split("abc", ";")))

show("escape", escape("\t\"\xe9'\\\x00\x01\x7f\a\r"))
local plain = "abc"
show("escape of plain text", escape(plain))
show("startswith('abc', '')", startswith("abc", ""))
show("endswith('abc', 'bc')", endswith("abc", "bc"))
show("startswith('a', 'ab')", startswith("a", "ab"))
show("endswith('abc', 'abc')", endswith("abc", "abc"))
show("endswith('abc', 'ab')", endswith("abc", "ab"))

local more = [@() split("a", ""), @() split("a", ",", 1), @() strip(1), @() startswith("a"),
  @() escape(null)]
foreach (f in more) {
  try { f(); print("no error\n") }
  catch (e) print(e + "\n")
}

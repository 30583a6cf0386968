// The regexp class: search, match, capture and subexpcount through script instances.
local function span(t) { return t == null ? "null" : "[" + t.begin + "," + t.end + ")" }
local function caps(a) {
  if (a == null) return "null"
  local s = ""
  foreach (t in a) s += span(t)
  return s
}

// pattern, text, start offset: search, capture (from that offset) and the whole-match test.
local cases = [
  ["a+b", "xaab", 0], ["^a", "ba", 0], ["^a", "ba", 1], ["[0-9]+", "123", 0], ["[0-9]+", "12a", 0],
  ["a*", "", 0], ["a*a", "aaa", 0], ["(a)(b)?", "a", 0], ["((a)b)(c)", "xabc", 0],
  ["(a|b)+c", "zzbac", 0], ["x$", "axbx", 0], ["\\bfoo\\b", "afoo foo", 0], ["\\Bo", "foo", 0],
  ["\\d+", "ab12cd345", 4], ["[^a-c]+", "abcdefa", 0], ["a{2,3}", "caaaa", 0], ["(?:ab)+", "xababy", 0],
  ["\\w+@\\w+\\.com", "mail me: ann@host.com now", 0], ["\\mab", "xa(aab)bb", 0], ["[a-z]", "ABC", 0],
  ["a.c", "a\nc", 0], ["(a)|(b)", "b", 0], ["\\s\\S", " \tx", 0],
]
foreach (c in cases) {
  local r = regexp(c[0])
  print(c[0] + " on '" + c[1] + "' from " + c[2] + ": search " + span(r.search(c[1], c[2]))
    + ", capture " + caps(r.capture(c[1], c[2])) + ", match " + r.match(c[1])
    + ", groups " + r.subexpcount() + "\n")
}

// Search and capture without a start offset start at 0; one expression serves many texts.
local word = regexp("[a-z]+")
print(span(word.search("12 ab")) + " " + caps(word.capture("cd!")) + " " + span(word.search("123")) + "\n")
print("typeof: " + typeof word + "\n")

// Compile errors come from the constructor; bad offsets and foreign instances from methods.
local bad = ["(a", "[]", "[a-]", "[\\d-z]", "[z-a]", "", "a|", "\\", "\\ma", "\\maa", "a{", "a{2x}",
  "a{9999999999}", "(?a)", "a**"]
foreach (p in bad) {
  try { regexp(p); print("'" + p + "' compiled\n") }
  catch (e) print("'" + p + "': " + e + "\n")
}
foreach (start in [-1, 4, 100]) {
  try { print(span(regexp("a").search("abc", start)) + "\n") }
  catch (e) print("start " + start + ": " + e + "\n")
}
class Other {
  find = null
}
local o = Other()
o.find = word.search
try { o.find("abc") } catch (e) print("foreign instance: " + e + "\n")
local wrongs = [@() regexp(1), @() word.search(1), @() word.match("a", 1), @() word.search("a", "0")]
foreach (f in wrongs) {
  try { f(); print("no error\n") }
  catch (e) print(e + "\n")
}
// An instance takes its expression once.
try { word.constructor("b") } catch (e) print("second constructor call: " + e + "\n")
print("still searches its first pattern: " + span(word.search("AB cd")) + "\n")

// What a script asks for beyond the runner's memory budget, and a regular-expression search
// that would run for minutes, are errors the script catches; the script then goes on.
local requests = [
  @() array(1 << 40),
  @() [].resize(1 << 40),
  @() blob(1 << 40),
  @() [1, 2, 3].insert(3, 4).resize(0x7fffffffffffffff, null),
]
foreach (i, r in requests) {
  try {
    r()
    print(i + ": made\n")
  } catch (e) {
    print(i + ": " + e + "\n")
  }
}

local text = "a"
while (text.len() < 96000) text += text
try {
  regexp("(a|a)*b").search(text)
  print("search ended\n")
} catch (e) {
  print("search: " + e + "\n")
}
print("still running: " + array(3, "x").len() + "\n")

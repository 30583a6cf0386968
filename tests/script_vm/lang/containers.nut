// Tables: literals with shorthand, string keys and computed keys; slots created with <-,
// updated with = and compound operators, deleted, tested with in; clones are independent.
local x = 1, y = 2
local t = {x, y, "quoted key": 3, [4] = "four", nested = {deep = [10, 20]}}
print(t.x + t.y + t["quoted key"] + " " + t[4] + " " + t.nested.deep[1] + "\n")
t.z <- 5
t.z += 10
t.z *= 2
t.x++
++t.y
print(t.z + " " + t.x + " " + t.y + "\n")
local removed = delete t.z
print(removed + " " + ("z" in t) + " " + ("x" in t) + "\n")
local c = clone t
c.x = 100
print(t.x + " " + c.x + " " + typeof c + "\n")
try { t.nope = 1 } catch (e) { print(e + "\n") }
try { delete t.nope } catch (e) { print(e + "\n") }
// Arrays: indexing (floats truncate), writes, out-of-range errors, iteration, clone.
local a = [1, 2.5, "three", null, [5]]
print(a[1.9] + " " + a[2] + " " + a[3] + " " + a[4][0] + "\n")
a[0] = "one"
try { a[5] = 1 } catch (e) { print(e + "\n") }
try { print(a[-1]) } catch (e) { print(e + "\n") }
local b = clone a
b[0] = "uno"
local joined = ""
foreach (i, v in a) if (i < 4) joined += i + "=" + v + ";"
print(joined + " " + b[0] + "\n")
local filled = array(3, "z")
print(filled[0] + filled[1] + filled[2] + " " + type(array(2)[1]) + "\n")
// Strings: indexing from either end, bytes as integers, iteration, concatenation.
local s = "h\xe9llo"
print(s[0] + " " + s[1] + " " + s[-1] + "\n")
try { print(s[10]) } catch (e) { print(e + "\n") }
local total = 0
foreach (ch in "abc") total += ch
print(total + " " + ("ab" + 1 + 2.5 + null + true) + "\n")

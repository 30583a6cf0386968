// One line per precedence row, lowest binding first.
print((true ? 1 : 0 ?? 5) + "\n")                  // ?: over ??
print((null ?? false || 7) + "\n")                 // ?? over ||
print((0 || 1 && 0) + "\n")                        // || over &&
print((1 && 6 | 1) + "\n")                         // && over |
print((6 | 3 ^ 1) + "\n")                          // | over ^
print((6 ^ 3 & 1) + "\n")                          // ^ over &
try { print(1 & 1 == 1) } catch (e) { print(e + "\n") } // & over ==
print((1 == 2 < 3) + " " + (1 <=> 2) + "\n")        // == over <
print((1 < 1 << 1) + "\n")                         // < over <<
print((1 << 1 + 1) + " " + (-16 >> 1 + 1) + " " + (-16 >>> 1 + 59) + "\n") // << over +
print((1 + 2 * 3) + " " + (7 - 6 / 2) + " " + (5 + 7 % 4) + "\n")          // + over *
print((-2 * -3) + " " + (-2 - -3) + " " + (~1 * 2) + "\n")                  // * over prefix
local t = {n = 4}
print((-t.n * 2) + " " + typeof t.n + "\n")                                // prefix over member
// Arithmetic rules.
print((7 / 2) + " " + (-7 / 2) + " " + (-7 % 2) + " " + (7.0 % 2) + " " + (1 + 2.5) + "\n")
print((9223372036854775807 + 1) + " " + (-9223372036854775807 - 1) + "\n")
print((1 << 65) + " " + (-8 >> 1) + " " + (-8 >>> 60) + "\n")
print(("a" + 1) + (1 + "a") + ("x" + null) + "\n")
print((1 == 1.0) + " " + ("1" == 1) + " " + ({} == {}) + " " + (null < 0) + " " + ("b" > "a") + "\n")
print((2 <=> 1) + " " + (1 <=> 1) + " " + (1 <=> 2.5) + "\n")
local i = 5
local a = i++
local b = ++i
i += 10
i -= 1
i *= 2
i /= 4
i %= 5
print(a + " " + b + " " + i + "\n")
t.n += 3
t.n++
print(t.n + "\n")
print(("n" in t) + " " + ("m" not in t) + "\n")
print(2147483647 + " " + -2147483648 + " " + 0x7fffffff + " " + 'A' + "\n")
print(1e3 + " " + 0.5 + " " + -0.25 + "\n")

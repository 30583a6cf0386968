// The math library: results as float or integer, rounding directions, argument checks.
local cases = [
  ["sqrt(4)", sqrt(4)], ["sqrt(2.25)", sqrt(2.25)],
  ["floor(-1.5)", floor(-1.5)], ["ceil(-1.5)", ceil(-1.5)], ["floor(7)", floor(7)],
  ["round(2.5)", round(2.5)], ["round(-2.5)", round(-2.5)], ["round(0.49)", round(0.49)],
  ["atan2(1, 0)", atan2(1, 0)], ["atan2(0, -1)", atan2(0, -1)], ["atan2(-1, 0)", atan2(-1, 0)],
  ["pow(2, 10)", pow(2, 10)], ["pow(9, 0.5)", pow(9, 0.5)],
  ["sin(0)", sin(0)], ["cos(0)", cos(0)], ["tan(0)", tan(0)], ["asin(1)", asin(1)],
  ["acos(1)", acos(1)], ["atan(1)", atan(1)], ["exp(0)", exp(0)], ["log(1)", log(1)],
  ["log10(1000)", log10(1000)], ["fabs(-3)", fabs(-3)], ["fabs(-0.25)", fabs(-0.25)],
  ["abs(-5)", abs(-5)], ["abs(3.7)", abs(3.7)], ["abs(-3.7)", abs(-3.7)],
  ["abs(4294967297)", abs(4294967297)], ["abs(-2147483648)", abs(-2147483648)],
  ["abs(2147483648)", abs(2147483648)],
  ["RAND_MAX", RAND_MAX], ["PI", PI], ["FLT_MAX", FLT_MAX], ["PI * 2", PI * 2],
]
foreach (c in cases)
  print(c[0] + " = " + c[1] + " (" + typeof c[1] + ")\n")

// The C library's answers outside the domain pass through unchecked.
local nan = sqrt(-1)
print("sqrt(-1) is nan: " + (nan != nan) + "\n")
print("PI is exact: " + (PI == 3.1415927) + ", FLT_MAX is finite: " + (FLT_MAX - FLT_MAX == 0) + "\n")
print("log(0) = " + log(0) + "\n")
print("FLT_MAX * 2 = " + FLT_MAX * 2 + "\n")

// The generator: the same seed gives the same sequence, every value within 0..RAND_MAX.
srand(12345)
local first = array(8)
for (local i = 0; i < 8; i++) first[i] = rand()
srand(12345.9)
local same = true, inrange = true
for (local i = 0; i < 8; i++) {
  local r = rand()
  if (r != first[i]) same = false
  if (r < 0 || r > RAND_MAX || typeof r != "integer") inrange = false
}
print("srand repeats: " + same + ", in range: " + inrange + "\n")
print("srand answers " + srand(1) + "\n")

local errors = [
  @() sqrt("4"), @() sqrt(), @() sqrt(1, 2), @() atan2(1), @() pow(null, 2),
  @() abs([]), @() rand(1), @() srand(true),
]
foreach (f in errors) {
  try { f(); print("no error\n") }
  catch (e) print(e + "\n")
}

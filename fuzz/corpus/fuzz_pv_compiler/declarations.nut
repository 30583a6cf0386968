local t = {a = 1, "b": 2, [3] = 4, f = @(x) x}
enum E { A, B = 2 }
const K = -1.5
class C extends D { static s = 1; constructor() {} function m() { return base.m() } }
local {p, q = 2} = t

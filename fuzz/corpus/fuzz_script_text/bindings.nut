// Natives, bound variables and the table "orvek".
vars.i = 5
vars.f = vars.i * 1.5
vars.s = "a longer text than fits"
try { vars.C = 2 } catch (e) { orvek.debug(e) }
print(takesString(vars.s) + "\n")
try { takesString(1) } catch (e) { print(e) }
orvek.assertf(vars.i > 10, "small")
local b = blob(4)
b[0] = 65
print(orvek.getCurTime() >= 0)
local files = find_files_ex("*.none", 2)
print(files.len())
print(load_template_text("none") + tracevar({}, "k"))

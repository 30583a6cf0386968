print("before\n")
function inner(a) {
  local no_dump_hidden = 1
  local big = 5000000000
  return a.missing
}
inner({})
print("not reached\n")

// Generators and the collector: a generator whose saved frame holds the table that holds the
// generator is a cycle the collector frees; a generator holds its `this` weakly.
function holder(t) {
  yield t
  yield t
}
local t = {}
t.g <- holder(t)
print("first " + ((resume t.g) == t) + "\n")
t = null
print("cycle through saved slots " + collectgarbage() + "\n")

// A cycle through the generator's closure: the function's captured local holds the generator.
function make() {
  local g
  local f = function() { yield g }
  g = f()
  return null
}
make()
print("cycle through closure " + collectgarbage() + "\n")

// A live generator is kept and keeps working after a collection, suspended or mid-run.
local live = holder({name = "live"})
resume live
collectgarbage()
print("live " + (resume live).name + "\n")
function collecting() {
  yield collectgarbage()
  yield "still running"
}
local gc2 = collecting()
print("collected while running " + (resume gc2) + " " + (resume gc2) + "\n")

// `this` of a suspended generator is held weakly: the object dies with its last reference,
// and the generator then sees null.
class Box {
  name = "box"
  gen = null
  function items() {
    yield this.name
    yield this == null ? "this gone" : "this alive"
  }
}
local box = Box()
local gb = box.items()
print(resume gb + "\n")
box = null
print(resume gb + "\n")

// A generator stored in its own `this` object does not keep the object alive.
local owner = Box()
owner.name = "owner"
local og = owner.items()
owner.gen = og
print("owner yields " + (resume og) + "\n")
og = null
owner = null
print("owner freed without a cycle " + collectgarbage() + "\n")

// A generator reports its state through its default delegate: suspended until it has
// yielded its last value and returned, dead afterwards; running while it runs.
function counter(n) {
  for (local i = 0; i < n; i++)
    yield i
}
local g = counter(2)
print(g.getstatus() + "\n")
print((resume g) + " " + g.getstatus() + "\n")
print((resume g) + " " + g.getstatus() + "\n")
resume g
print(g.getstatus() + "\n")
local self
function inside() { yield self.getstatus() }
self = inside()
print((resume self) + "\n")
print(typeof g.weakref() + " " + (g.weakref().ref() == g) + "\n")

// An anonymous function is named after its source file and line; the error's call stack
// shows the names of the functions, methods and lambdas it passed through.
print("start\n")
local helper = function(s) {
  local inner = @(k) k.missing
  return inner(s) + 1
}
class Shape { function area() { return helper(this) * 2 } }
Shape().area()

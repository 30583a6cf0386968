// A function keeps the language flags in force when it was compiled: a directive that follows
// a function in its enclosing function changes the enclosing function (all of it) and the
// functions compiled after it, never one compiled before it.
function run(name, f) {
  local shown
  try {
    shown = f()
  } catch (e) {
    shown = "error: " + e
  }
  print(name + ": " + shown + "\n")
}

function before_and_after() {
  local before = function() { if (1) return "relaxed" }
  #strict-bool
  local after = function() { if (1) return "relaxed" }
  run("function before the directive", before)
  run("function after the directive", after)
}
before_and_after()

// The enclosing function is strict as a whole, its lines before the directive included.
function enclosing_strict() {
  local keep = function() { if (1) return "relaxed" }
  run("function before, then the enclosing function's own test", keep)
  if (1) return "relaxed"
  #strict-bool
}
run("enclosing function with the directive at its end", enclosing_strict)

function same_line() {
  local lambda = @() 1 ? "relaxed" : "?"
  local f = function() { if (1) return "relaxed" } #strict-bool
  run("lambda before the directive", lambda)
  run("function ending on the directive's line", f)
}
same_line()

function nested() {
  local make = function(x) return x ? function() { if ("s") return "relaxed" } : null
  #strict-bool
  run("nested pair before the directive", @() make(1)())
}
nested()

function members() {
  local C = class {
    function m() { if (1) return "relaxed" }
    #strict-bool
    function n() { if (1) return "relaxed" }
  }
  run("member before the directive", @() C().m())
  run("member after the directive", @() C().n())
}
members()

// Relaxing again after the body of a strict function leaves that function strict.
function relax_later() {
  #strict-bool
  local strict = function() { if (1) return "relaxed" }
  #relaxed-bool
  run("strict function before #relaxed-bool", strict)
  if (1) return "relaxed"
}
run("enclosing function relaxed again", relax_later)

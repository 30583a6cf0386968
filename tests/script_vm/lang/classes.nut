// Classes: fields with defaults, constructors, methods, static members, inheritance with
// base calls, instanceof, class locking, and every metamethod.
class Animal {
  name = null
  legs = 4
  static stats = {count = 0}
  constructor(n) { name = n; stats.count++ }
  function describe() { return name + " has " + legs + " legs" }
  function kind() { return "animal" }
}
class Bird extends Animal {
  legs = 2
  constructor(n) { base.constructor(n + " the bird") }
  function kind() { return "bird, a kind of " + base.kind() }
}
local a = Animal("rex"), b = Bird("tweety")
print(a.describe() + "\n" + b.describe() + "\n" + b.kind() + "\n")
print(Animal.stats.count + " " + (b instanceof Animal) + " " + (a instanceof Bird) + " " + (5 instanceof Animal) + "\n")
print(typeof a + " " + typeof Animal + "\n")
try { 5 instanceof 6 } catch (e) { print(e + "\n") }
// Defining a field after an instance exists fails; a method or static member is fine.
try { Animal.newfield <- 1 } catch (e) { print(e + "\n") }
Animal.greet <- function() { return "hi from " + name }
print(a.greet() + "\n")
// The derived class copied its base when it was made: later base members are not its own.
try { b.greet() } catch (e) { print(e + "\n") }
try { a.missing <- 1 } catch (e) { print(e + "\n") }
try { a.missing = 1 } catch (e) { print(e + "\n") }
try { class X extends 5 {} } catch (e) { print(e + "\n") }
try { local c = clone Animal } catch (e) { print(e + "\n") }
// Instances clone their current values.
a.legs = 3
local a2 = clone a
a2.legs = 5
print(a.legs + " " + a2.legs + "\n")
// Class declared into a nested table, and a class expression in a local.
local ns = {}
class ns.Point { x = 0; y = 0 }
local P = class { v = 1; function get() { return v } }
print(ns.Point().x + " " + P().get() + "\n")
// foreach over a class (its members) and over an instance (its members with its values).
class Pair { first = 1; second = 2 }
local pr = Pair()
pr.second = 20
try { Animal.stats = null } catch (e) { print(e + "\n") }
local sum = 0
foreach (k, v in pr) sum += v
print(sum + "\n")
// Compound assignments to fields, whatever the field holds; the expression's value is the
// new value.
class Num { i = 1; f = 1.5; s = "a"; m = null }
local nm = Num()
nm.i += 2; nm.i -= 10; nm.f += 1; nm.s += 1
print(nm.i + " " + nm.f + " " + nm.s + " " + (nm.i += 5) + " " + (nm.i *= 3) + "\n")
try { nm.m += 1 } catch (e) { print(e + "\n") }
try { nm.nope += 1 } catch (e) { print(e + "\n") }
// Members cannot be deleted from instances (without _delslot) or classes.
try { delete nm.i } catch (e) { print(e + "\n") }
try { delete Num.i } catch (e) { print(e + "\n") }
// Classes and instances in conditions and comparisons.
print((nm ? "yes" : "no") + " " + (nm == nm) + " " + (nm == Num()) + " " + (Num == Num) + "\n")

// Deleting entries of a table inside a foreach over it: every key that is still there when
// the loop reaches it is visited exactly once, whatever is deleted and however far the table
// empties (a deletion never reorders the table; it shrinks later, at the next new key).
function fill(n, strings) {
  local t = {}
  for (local i = 0; i < n; i++)
    t[strings ? "k" + i : i] <- i
  return t
}

function count(t) {
  local n = 0
  foreach (k, v in t)
    n++
  return n
}

// Deletes the current key, and `ahead` keys further on in insertion order when they are
// still there; reports what was visited twice, what was missed and what is left.
function sweep(name, n, strings, ahead) {
  local t = fill(n, strings)
  local visits = array(n, 0)
  local deleted = array(n, false)
  foreach (k, v in t) {
    visits[v]++
    delete t[k]
    deleted[v] = true
    local later = v + ahead
    if (ahead > 0 && later < n) {
      local lk = strings ? "k" + later : later
      if (lk in t) {
        delete t[lk]
        deleted[later] = true
      }
    }
  }
  local visited = 0, twice = 0, missed = 0
  for (local i = 0; i < n; i++) {
    if (visits[i] > 0)
      visited++
    if (visits[i] > 1)
      twice++
    if (visits[i] == 0 && !deleted[i])
      missed++
  }
  print(name + ": visited " + visited + ", twice " + twice + ", missed " + missed + ", left " + count(t) + "\n")
}

sweep("1000 integer keys, delete each current key", 1000, false, 0)
sweep("1000 string keys, delete each current key", 1000, true, 0)
sweep("1000 integer keys, delete the current and the next", 1000, false, 1)
sweep("1000 string keys, delete the current and one 300 on", 1000, true, 300)

// Deleting only some keys: the others are all visited once and stay.
local t = fill(1000, false)
local seen = 0
foreach (k, v in t) {
  seen++
  if (v % 3 != 0)
    delete t[k]
}
print("delete two of three: visited " + seen + ", left " + count(t) + "\n")

// After the loop the table is usable as before: new keys go in, old ones are found.
t.extra <- 1
local ok = ("extra" in t) && (999 in t) && !(998 in t)
print("after the loop: " + count(t) + " keys, lookups " + ok + "\n")

#!/bin/sh
# Times lua5.4's full collection on the heaps of bench_pv_gc_bench (a speed reference only;
# the programs are written here): 100000 unreachable two-table cycles, and a reachable list
# of a million nested tables. The automatic collector is stopped while the heaps are built.
set -e
lua5.4 -e '
collectgarbage("stop")
local best = math.huge
for r = 1, 5 do
  for i = 1, 100000 do local a, b = {}, {}; a.o = b; b.o = a end
  local s = os.clock(); collectgarbage("collect"); collectgarbage("stop")
  best = math.min(best, os.clock() - s)
end
print(string.format("%.2f ms  collect 100000 cycles (best of 5)", best * 1000))
local head = nil
for i = 1, 1000000 do head = {next = head} end
list = head
head = nil
collectgarbage("collect"); collectgarbage("stop")
best = math.huge
for r = 1, 5 do
  local s = os.clock(); collectgarbage("collect"); collectgarbage("stop")
  best = math.min(best, os.clock() - s)
end
print(string.format("%.2f ms  full collection with a reachable list of 1e6 tables (best of 5)", best * 1000))
'

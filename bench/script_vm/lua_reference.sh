#!/bin/sh
# Times the reference programs of pv_interp_bench in lua5.4 (a speed reference only).
set -e
t() { /usr/bin/time -f "%e s  $1" lua5.4 -e "$2"; }
t "fib(30)" 'local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end print(fib(30))'
t "global fib(30)" 'function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end print(fib(30))'
t "loop 1e8" 'local s = 0 for i = 0, 100000000 - 1 do s = s + i end print(s)'
t "while loop 1e8" 'local s, i = 0, 0 while i < 100000000 do s = s + i i = i + 1 end print(s)'

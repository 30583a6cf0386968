// Asks for more memory than any machine has: the runner must report the engine's fatal error.
print("before\n")
local huge = array(1 << 56)
print("after\n")

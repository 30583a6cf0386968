// Asks for more memory than any machine has, with the VM's memory budget raised above it (see
// tests/CMakeLists.txt): the runner must report the engine's fatal error.
print("before\n")
local huge = array(1 << 56)
print("after\n")

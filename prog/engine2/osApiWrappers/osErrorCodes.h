#pragma once
// Error numbers that the engine's OS layer reports with the same value on every platform, so
// that callers may compare against them. Other errors are reported with the system's numbers.

constexpr int OS_ERR_WOULD_BLOCK = 11; // resource temporarily unavailable
constexpr int OS_ERR_INVALID = 22;     // invalid argument
constexpr int OS_ERR_NO_FAMILY = 47;   // address family not supported
constexpr int OS_ERR_TIMED_OUT = 60;   // operation timed out

// A system error number in the engine's numbering (the four above replace their system values).
int os_error_from_system(int sys_error);
// The system error number behind an engine error number.
int os_error_to_system(int error);

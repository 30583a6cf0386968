// The library has no code yet; this keeps its test program building until the first
// real tests arrive (delete this file then).
#include <gtest/gtest.h>

TEST(Placeholder, ProgramBuilds) { SUCCEED(); }

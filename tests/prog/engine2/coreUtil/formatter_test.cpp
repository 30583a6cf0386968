#include "prog/engine2/coreUtil/formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string fmt(const char *f, std::vector<FmtArg> args)
{
  char buf[512];
  int n = format_to_buffer(buf, sizeof(buf), f, args.data(), (int)args.size());
  EXPECT_EQ(n, (int)strlen(buf));
  EXPECT_EQ(format_length(f, args.data(), (int)args.size()), n) << f;
  return buf;
}
} // namespace

TEST(Formatter, Smoke)
{
  EXPECT_EQ(fmt("a %s b %d", {FmtArg("x"), FmtArg(42)}), "a x b 42");
}

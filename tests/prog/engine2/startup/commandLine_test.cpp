#include "prog/engine2/startup/commandLine.h"
#include "prog/engine2/startup/fatalError.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
// Arguments laid out one after the other in one buffer, as the system passes them.
struct FakeArgs
{
  std::vector<char> buf;
  std::vector<char *> argv;
  explicit FakeArgs(const std::vector<std::string> &args)
  {
    for (const std::string &a : args)
      buf.insert(buf.end(), a.c_str(), a.c_str() + a.size() + 1);
    size_t at = 0;
    for (const std::string &a : args)
    {
      argv.push_back(buf.data() + at);
      at += a.size() + 1;
    }
    argv.push_back(nullptr);
  }
  void install() { init_argv_copy(int(argv.size()) - 1, argv.data()); }
};

struct ArgCase
{
  std::vector<std::string> args; // after the program name
  const char *name;
  int start;
  const char *value; // null: the default comes back
  int position;
};

// Stable, readable parameter texts (the test runner names the cases with them).
void PrintTo(const ArgCase &c, std::ostream *os)
{
  *os << c.name << " from " << c.start << " in";
  for (const std::string &a : c.args)
    *os << " [" << a << "]";
}

class FindArgValue : public ::testing::TestWithParam<ArgCase>
{
};

TEST_P(FindArgValue, Table)
{
  const ArgCase &c = GetParam();
  std::vector<std::string> all{"prog"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  FakeArgs fake(all);
  fake.install();
  static const char dflt[] = "<default>";
  int pos = c.start;
  const char *v = find_arg_value(c.name, &pos, dflt);
  if (c.value)
  {
    ASSERT_NE(v, dflt);
    EXPECT_STREQ(v, c.value);
  }
  else
    EXPECT_EQ(v, dflt);
  EXPECT_EQ(pos, c.position);
}

INSTANTIATE_TEST_SUITE_P(Forms, FindArgValue,
  ::testing::Values(
    // Prefixes and separators.
    ArgCase{{"-rootdir:/a"}, "rootdir", 0, "/a", 2}, ArgCase{{"-rootdir=/a"}, "rootdir", 0, "/a", 2},
    ArgCase{{"--rootdir=/a"}, "rootdir", 0, "/a", 2}, ArgCase{{"--rootdir:/a"}, "rootdir", 0, "/a", 2},
    ArgCase{{"/rootdir:/a"}, "rootdir", 0, "/a", 2}, ArgCase{{"/rootdir=/a/b"}, "rootdir", 0, "/a/b", 2},
    ArgCase{{"-a=b:c"}, "a", 0, "b:c", 2}, ArgCase{{"-a:"}, "a", 0, "", 2},
    // The value in the next argument.
    ArgCase{{"-rootdir", "/Users/x"}, "rootdir", 0, "/Users/x", 3},
    ArgCase{{"-rootdir", "/tmp"}, "rootdir", 0, "/tmp", 3},
    ArgCase{{"--rootdir", "v"}, "rootdir", 0, "v", 3}, ArgCase{{"/rootdir", "v"}, "rootdir", 0, "v", 3},
    ArgCase{{"-a", "-"}, "a", 0, "-", 3}, ArgCase{{"-a", "--"}, "a", 0, "--", 3},
    ArgCase{{"-a", "/"}, "a", 0, "/", 3}, ArgCase{{"-a", ""}, "a", 0, "", 3},
    ArgCase{{"-a", "/b:c"}, "a", 0, "/b:c", 3},
    ArgCase{{"-addpath", "-rootdir", "x"}, "addpath", 0, "", 3},
    ArgCase{{"-addpath", "-rootdir", "x"}, "rootdir", 3, nullptr, 4},
    ArgCase{{"-a"}, "a", 0, "", 2}, ArgCase{{"", "-a"}, "a", 0, "", 3},
    // Not matching or not switches.
    ArgCase{{"-rootdirx=/a"}, "rootdir", 0, nullptr, 2}, ArgCase{{"-RootDir:x"}, "rootdir", 0, nullptr, 2},
    ArgCase{{"/Users/x"}, "Users", 0, nullptr, 2}, ArgCase{{"/a/b:c"}, "a", 0, nullptr, 2},
    ArgCase{{"-", "--", "/", ""}, "a", 0, nullptr, 5}, ArgCase{{"rootdir=x"}, "rootdir", 0, nullptr, 2},
    ArgCase{{"-x", "-rootdir:a"}, "rootdir", 3, nullptr, 3}));

TEST(CommandLine, RepeatedSwitchesAreFoundOneAfterTheOther)
{
  FakeArgs fake({"prog", "-addpath:a", "-x", "-addpath:b", "-addpath", "c"});
  fake.install();
  int pos = 0;
  std::vector<std::string> found;
  while (const char *v = find_arg_value("addpath", &pos, nullptr))
    found.push_back(v);
  EXPECT_EQ(found, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(pos, 6);
}

TEST(CommandLine, ArgumentCopyAndTitleArea)
{
  FakeArgs fake({"prog", "-a", "b"});
  fake.install();
  ASSERT_EQ(engine_argc, 3);
  EXPECT_STREQ(engine_argv[0], "prog");
  EXPECT_STREQ(engine_argv[1], "-a");
  EXPECT_STREQ(engine_argv[2], "b");
  EXPECT_EQ(engine_argv[3], nullptr);
  // The entries main received read as empty texts from the second on.
  EXPECT_STREQ(fake.argv[0], "prog");
  EXPECT_STREQ(fake.argv[1], "");
  EXPECT_STREQ(fake.argv[2], "");

  // The title area spans the three texts (10 bytes with their terminators).
  EXPECT_EQ(get_process_title(), fake.buf.data());
  EXPECT_EQ(set_process_title("a title longer than the area"), 9);
  EXPECT_EQ(std::string(fake.buf.data()), "a title l");
  EXPECT_EQ(set_process_title("ab"), 2);
  EXPECT_EQ(std::string(fake.buf.data(), 10), std::string("ab\0\0\0\0\0\0\0\0", 10));

  // A second call keeps unchanged entries and frees surplus ones.
  const char *kept = engine_argv[0];
  FakeArgs shorter({"prog", "-z"});
  shorter.install();
  EXPECT_EQ(engine_argc, 2);
  EXPECT_EQ(engine_argv[0], kept);
  EXPECT_STREQ(engine_argv[1], "-z");
  EXPECT_EQ(engine_argv[2], nullptr);
  // The environment is served from the copy.
  EXPECT_NE(getenv("PATH"), nullptr);
}
} // namespace

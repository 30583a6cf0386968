#include "launcher/shell/childProgram.h"
#include "shellTestSupport.h"

#include <gtest/gtest.h>

using shelltest::ScratchFolder;

TEST(ChildProgram, OnlyARegularFileOfThisUserThatNobodyElseMayWriteIsStarted)
{
  ScratchFolder dir;
  const struct
  {
    mode_t mode;
    ChildProgramCheck expected;
  } modes[] = {
    {0755, ChildProgramCheck::Ok},
    {0700, ChildProgramCheck::Ok},
    {0775, ChildProgramCheck::WritableByOthers},
    {0757, ChildProgramCheck::WritableByOthers},
    {0644, ChildProgramCheck::NotExecutable},
  };
  for (const auto &m : modes)
  {
    const std::string path = dir / "tool";
    shelltest::install_helper(path, m.mode);
    EXPECT_EQ(check_child_program(path.c_str()), m.expected) << std::oct << m.mode;
    // Starting refuses the same files, and leaves their mode as it was.
    std::string error;
    EXPECT_EQ(start_child_program(path, {path}, nullptr, &error), m.expected == ChildProgramCheck::Ok) << error;
    EXPECT_EQ(shelltest::file_mode(path), m.mode);
    if (m.expected == ChildProgramCheck::Ok)
    {
      EXPECT_EQ(shelltest::recorded_argv(path), std::vector<std::string>{path});
    }
    remove((path + ".argv").c_str());
  }
  EXPECT_EQ(check_child_program((dir / "none").c_str()), ChildProgramCheck::Missing);
  EXPECT_EQ(check_child_program(dir.path().c_str()), ChildProgramCheck::NotRegular);
  EXPECT_EQ(check_child_program("tool"), ChildProgramCheck::NotAbsolute);
  EXPECT_EQ(check_child_program(nullptr), ChildProgramCheck::NotAbsolute);

  if (geteuid() == 0)
  {
    const std::string path = dir / "foreign";
    shelltest::install_helper(path, 0755);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(check_child_program(path.c_str()), ChildProgramCheck::NotOwned);
  }
}

TEST(ChildProgram, ArgumentsReachTheChildAsTheyAreWithoutAShell)
{
  ScratchFolder dir;
  const std::string path = dir / "tool";
  shelltest::install_helper(path, 0755);
  const std::vector<std::string> argv = {path, "with blank", "'quoted'", "$(touch " + (dir / "pwned") + ")", "",
    "a;b|c", "\"dq\""};
  pid_t pid = -1;
  std::string error;
  ASSERT_TRUE(start_child_program(path, argv, &pid, &error)) << error;
  EXPECT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shelltest::recorded_argv(path), argv);
  EXPECT_FALSE(shelltest::exists(dir / "pwned"));
}

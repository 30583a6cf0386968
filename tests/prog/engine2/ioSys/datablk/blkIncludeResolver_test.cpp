/*
 * Tests the global include-resolver and read-notifier hooks. datablock_set_root installs a generic
 * root resolver that rewrites names starting with '#' under the root, and ResolverReset clears
 * both hooks when each test ends, so no hook leaks into later tests.
 */
#include <gtest/gtest.h>
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"

namespace
{
struct ResolverReset
{
  ~ResolverReset()
  {
    datablock_set_include_resolver(nullptr);
    datablock_set_read_notifier(nullptr);
  }
};
} // namespace

TEST(BlkIncludeResolver, GenericRootMapsHashNames)
{
  ResolverReset reset;
  EXPECT_EQ(blk_include_resolver, nullptr);
  EXPECT_EQ(blk_read_notifier, nullptr);

  struct Case
  {
    // A null or empty root maps '#' names under "./"; a name without '#', including an empty one,
    // makes resolve return false and stays unchanged.
    const char *root, *name, *result; // result null: left to the parser
  } cases[] = {
    {nullptr, "#a.blk", "./a.blk"},
    {"", "#a.blk", "./a.blk"},
    {"cfg", "#sub/b.blk", "cfg/sub/b.blk"},
    {"cfg", "sub/b.blk", nullptr},
    {"cfg", "#", "cfg/"},
    {"cfg", "", nullptr},
  };
  for (const Case &c : cases)
  {
    // Each call installs a new resolver and returns it, and the assert checks that it has become
    // the current one.
    GenericRootIncludeFileResolver *r = datablock_set_root(c.root);
    ASSERT_EQ(blk_include_resolver, r);
    String name(c.name);
    EXPECT_EQ(blk_include_resolver->resolve(name), c.result != nullptr) << c.name;
    EXPECT_STREQ(name.str(), c.result ? c.result : c.name);
  }
}

TEST(BlkIncludeResolver, HooksAreSetAndCleared)
{
  ResolverReset reset;
  struct Notifier : DataBlock::IReadNotifier
  {
    void onFileRead(const char *) override {}
  } notifier;
  datablock_set_read_notifier(&notifier);
  EXPECT_EQ(blk_read_notifier, &notifier);
  GenericRootIncludeFileResolver *r = datablock_set_root("x");
  // Clearing with null and then passing back the returned resolver shows that the setter takes any
  // pointer, including one it created itself.
  datablock_set_include_resolver(nullptr);
  EXPECT_EQ(blk_include_resolver, nullptr);
  datablock_set_include_resolver(r);
  EXPECT_EQ(blk_include_resolver, r);
}

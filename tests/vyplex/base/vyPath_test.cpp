/*
 * Exercises VyPath, a path string that is normalised when constructed or assigned, and its
 * operations: joining, resolving, splitting into name, parent and remainder, extensions,
 * case-insensitive comparison, wildcard matching, ancestors, relative paths and canonicalisation.
 * Normalisation turns backslashes into slashes, drops one trailing slash, removes one leading "./"
 * and expands a leading "~" to vy_home_folder(). It leaves other "." and ".." segments in place,
 * and only canonicalize() resolves those.
 */
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyPath.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Converts paths to their strings, so whole lists compare with EXPECT_EQ and print readably on
// failure.
std::vector<std::string> texts(const std::vector<VyPath> &paths)
{
  std::vector<std::string> out;
  for (const VyPath &p : paths)
    out.push_back(p.str());
  return out;
}
} // namespace

TEST(VyPath, Normalize)
{
  // The home folder comes from the running environment, so the "~" cases are built from it instead
  // of fixed text.
  const std::string home = vy_home_folder().str();
  ASSERT_FALSE(home.empty());
  // Only one leading "./" and one trailing slash are removed, so "././a" keeps "./a" and "a//"
  // keeps "a/". Expanding "~/Library" keeps the slash after "~", which gives two slashes after the
  // home folder.
  struct Case
  {
    std::string in, out;
  } cases[] = {
    {"C:\\dir\\file", "C:/dir/file"},
    {"dir/", "dir"},
    {"a//", "a/"},
    {"/", "/"},
    {"./x", "x"},
    {"././a", "./a"},
    {"./", "."}, // the trailing '/' goes first
    {".", "."},
    {"", ""},
    {"a/./b/../c", "a/./b/../c"},
    {"~", home},
    {"~/Library", home + "//Library"},
    {"dir\\", "dir"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(VyPath(c.in).str(), c.out) << c.in;
    // Each case also goes through assign() on a path that already holds text, which must normalise
    // the same way as the constructor.
    VyPath p("old");
    p.assign(c.in);
    EXPECT_EQ(p.str(), c.out);
  }
  // A '~' inside a path is an ordinary name.
  EXPECT_EQ(VyPath("a/~b").getName().str(), "~b");
  EXPECT_EQ(VyPath("a/~b").stripFirstPart().str(), "~b");
}

TEST(VyPath, JoinAppendResolve)
{
  // An empty side of a join yields the other side, and the right side is normalised, so "b/" loses
  // its slash and "b\\c" gets a forward slash.
  EXPECT_EQ(VyPath("a").join("").str(), "a");
  EXPECT_EQ(VyPath("").join("b").str(), "b");
  EXPECT_EQ(VyPath("/").join("b").str(), "/b");
  EXPECT_EQ(VyPath("a").join("b/").str(), "a/b");
  EXPECT_EQ(VyPath("a").join("b\\c").str(), "a/b/c");
  VyPath p("a");
  // /= puts a separator before the right side even when that side is absolute, which gives "a//b".
  p /= VyPath("/b");
  EXPECT_EQ(p.str(), "a//b");
  VyPath q("c");
  q.prepend(VyPath("/base"));
  EXPECT_EQ(q.str(), "/base/c");
  EXPECT_EQ(VyPath::resolve(VyPath("/b"), "/abs/").str(), "/abs/"); // unchanged, not normalised
  // A relative second argument is joined onto the base.
  EXPECT_EQ(VyPath::resolve(VyPath("/b"), "rel").str(), "/b/rel");
  EXPECT_EQ(VyPath::root().str(), "/");
  // Only a leading '/' makes a path absolute; the empty path is not absolute.
  EXPECT_TRUE(VyPath("/a").isAbsolute());
  EXPECT_FALSE(VyPath("a").isAbsolute());
  EXPECT_FALSE(VyPath("").isAbsolute());
}

TEST(VyPath, Parts)
{
  // Without any '/' the parent and remainder are empty. For "/" the name is empty and the parent
  // is "/" itself. stripFirstPart drops the first segment, which is empty in "/a", leaving "a".
  struct Case
  {
    const char *path, *name, *parent, *rest;
  } cases[] = {
    {"/a", "a", "/", "a"},
    {"a", "a", "", ""},
    {"/", "", "/", ""},
    {"a/b.txt", "b.txt", "a", "b.txt"},
    {"a/b/c", "c", "a/b", "b/c"},
    {"", "", "", ""},
  };
  for (const auto &c : cases)
  {
    VyPath p(c.path);
    EXPECT_EQ(p.getName().str(), c.name) << c.path;
    EXPECT_EQ(p.getParent().str(), c.parent) << c.path;
    EXPECT_EQ(p.stripFirstPart().str(), c.rest) << c.path;
  }
  VyPath r = VyPath::root();
  // stripTrailingSlash on the root removes its only character and leaves an empty path.
  r.stripTrailingSlash();
  EXPECT_EQ(r.str(), "");
}

TEST(VyPath, Extensions)
{
  // The extension is the text after the last '.' of the final name, so a dot in a folder name does
  // not count and "a.tar.gz" gives "gz". A bare ".profile" has none, but "a/.hidden" gives
  // "hidden", and withoutExtension then drops the whole name and leaves "a". A trailing '.' gives
  // an empty extension, which is still stripped.
  struct Case
  {
    const char *path, *ext, *without;
  } cases[] = {
    {"dir/file.txt", "txt", "dir/file"},
    {"file.txt", "txt", "file"},
    {".profile", "", ".profile"},
    {"dir.d/file", "", "dir.d/file"},
    {"a/.hidden", "hidden", "a"},
    {"a.", "", "a"},
    {"a.tar.gz", "gz", "a.tar"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(VyPath(c.path).getExtension(), c.ext) << c.path;
    EXPECT_EQ(VyPath(c.path).withoutExtension().str(), c.without) << c.path;
  }
  struct SetCase
  {
    const char *path, *ext, *out;
  } sets[] = {
    {"a/b.tar", "zip", "a/b.zip"},
    {"a/b", "zip", "a/b.zip"},
    {"a/b.tar", ".zip", "a/b.zip"},
    {"a/b", "", "a/b."},
  };
  // setExtension replaces or adds the extension and accepts a leading dot in its argument; with an
  // empty extension it still appends a bare '.'.
  for (const auto &c : sets)
    EXPECT_EQ(VyPath(c.path).setExtension(c.ext).str(), c.out);
}

TEST(VyPath, CompareAndMatch)
{
  // VyPathLessNoCase compares byte by byte ignoring case, so "a" < "A/b" as a prefix, and "A/b" <
  // "ab" because '/' sorts before 'b'. "ABC" and "abc" are equivalent, so the set keeps only one
  // of them.
  VyPathLessNoCase less;
  EXPECT_TRUE(less(VyPath("a"), VyPath("A/b")));
  EXPECT_TRUE(less(VyPath("A/b"), VyPath("ab")));
  EXPECT_FALSE(less(VyPath("ABC"), VyPath("abc")));
  EXPECT_FALSE(less(VyPath("abc"), VyPath("ABC")));
  EXPECT_TRUE(less(VyPath("a"), VyPath("\xC3\xA9"))); // bytes compare unsigned
  std::set<VyPath, VyPathLessNoCase> set{VyPath("ABC"), VyPath("abc")};
  EXPECT_EQ(set.size(), 1u);

  EXPECT_TRUE(VyPath("Dir/File").equalsNoCase(VyPath("dir/file")));
  EXPECT_FALSE(VyPath("dir/file").equalsNoCase(VyPath("dir/file2")));
  // differsNoCase normalises its text argument first, so backslashes and a trailing slash make no
  // difference.
  EXPECT_FALSE(VyPath("dir/file").differsNoCase("DIR\\FILE/"));
  EXPECT_TRUE(VyPath("dir/file").differsNoCase("dir/fil"));

  // The whole columns match against the full path and the name columns against the final name
  // only; a '*' that ends a mask spans '/' too. "*[1]*" needs a '1' somewhere, which "fx.txt"
  // lacks. In every row the raw mask forms agree with the normalising ones.
  struct Case
  {
    const char *path, *mask;
    bool whole, whole_raw, name, name_raw;
  } cases[] = {
    {"dir/file.txt", "*.TXT", true, true, true, true},
    {"dir/file.txt", "dir\\*", true, true, false, false}, // normalised to dir/* first
    {"dir/sub/file.txt", "dir/*", true, true, false, false}, // '*' crosses '/'
    {"dir/file.txt", "file.*", false, false, true, true},
    {"dir/fx.txt", "*[1]*", false, false, false, false},
    {"dir/f1.txt", "*[1]*", true, true, true, true},
  };
  for (const auto &c : cases)
  {
    VyPath p(c.path);
    EXPECT_EQ(p.matches(c.mask), c.whole) << c.path << " " << c.mask;
    EXPECT_EQ(p.matchesMask(VyPath::resolve(VyPath(), c.mask)), c.whole_raw) << c.path << " " << c.mask;
    EXPECT_EQ(p.nameMatches(c.mask), c.name) << c.path << " " << c.mask;
    EXPECT_EQ(p.nameMatchesMask(c.mask), c.name_raw) << c.path << " " << c.mask;
  }
}

TEST(VyPath, AncestorsAndRelative)
{
  using V = std::vector<std::string>;
  // ancestors lists every prefix that ends at a segment boundary, from the shortest up to the path
  // itself, and an absolute path starts with "/".
  EXPECT_EQ(texts(VyPath("a/b/c").ancestors()), (V{"a", "a/b", "a/b/c"}));
  EXPECT_EQ(texts(VyPath("/a/b").ancestors()), (V{"/", "/a", "/a/b"}));
  EXPECT_EQ(texts(VyPath("/").ancestors()), (V{"/"}));
  EXPECT_EQ(texts(VyPath("").ancestors()), (V{""}));

  EXPECT_TRUE(VyPath("/a").isAncestorOf(VyPath("/a/b")));
  EXPECT_TRUE(VyPath("/a/b").isAncestorOf(VyPath("/a/b")));
  EXPECT_TRUE(VyPath("/").isAncestorOf(VyPath("/x")));
  EXPECT_FALSE(VyPath("/a/b").isAncestorOf(VyPath("/a")));
  // Segments are compared whole, so "/a" is not an ancestor of "/ab", while a path does count as
  // its own ancestor.
  EXPECT_FALSE(VyPath("/a").isAncestorOf(VyPath("/ab")));
  EXPECT_FALSE(VyPath("/A").isAncestorOf(VyPath("/a/b"))); // byte for byte
  EXPECT_FALSE(VyPath("").isAncestorOf(VyPath("a")));

  // relativeTo climbs from the base to the common prefix with ".." and then descends. From "/a/b"
  // to "/a/c/d" the shared part is "/a", so one ".." and then "c/d". The comparison is
  // case-sensitive, so "/A/b" from "/a/b" shares only "/" and needs two levels.
  struct Case
  {
    const char *path, *base, *out;
  } cases[] = {
    {"/a/c/d", "/a/b", "../c/d"},
    {"/a/b", "/a/b", ""},
    {"/a/b/c", "/a", "b/c"},
    {"/a", "/a/b/c", "../.."},
    {"x/y", "z", "../x/y"},
    {"/A/b", "/a/b", "../../A/b"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(VyPath(c.path).relativeTo(VyPath(c.base)).str(), c.out) << c.path << " from " << c.base;
    // makeRelative applies the same rule in place.
    VyPath p(c.path);
    p.makeRelative(VyPath(c.base));
    EXPECT_EQ(p.str(), c.out);
  }
}

TEST(VyPath, Canonicalize)
{
  // canonicalize drops "." segments, and each ".." removes the segment before it. Above the root a
  // ".." is discarded, but in a relative path an unmatched ".." is kept. So "a/../../b" gives
  // "../b", and "./." collapses to an empty path.
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"a/./b", "a/b"},
    {"/..", "/"},
    {"/a/../..", "/"},
    {"/../../x/..", "/"},
    {"/a/./b/../c", "/a/c"},
    {"a/b/..", "a"},
    {"", ""},
    {"/", "/"},
    {"../a", "../a"},
    {"a/../..", ".."},
    {"a/../../b", "../b"},
    {"./.", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(VyPath(c.in).canonicalize().str(), c.out) << c.in;
}

// vy_to_slashes only swaps each backslash for a slash and keeps doubled and trailing separators.
TEST(VyPath, ToSlashes) { EXPECT_EQ(vy_to_slashes("a\\b\\\\c/"), "a/b//c/"); }

/*
 * Checks simplify_path, which rewrites a path in place, against a table of inputs, then the
 * helpers around it: comparing paths, adding a trailing slash, and taking the directory, file
 * name, extension and name without extension. path_equal, path_get_location and
 * path_get_name_no_ext normalize their input the same way. Quotes, blanks, backslashes and "." or
 * ".." parts therefore behave for them as they do in the table.
 */
#include "prog/engine2/osApiWrappers/pathStrings.h"

#include "prog/engine2/coreUtil/caseTables.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace
{
// The text is copied so that simplify_path can write into it. Building the result from c_str()
// stops at the terminator the call wrote, which drops whatever remains of the old text after it.
std::string simplified(const char *in)
{
  std::string buf(in);
  simplify_path(buf.data());
  return buf.c_str();
}
} // namespace

TEST(SimplifyPath, TableOfCases)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    // blanks and quotes
    {"  \"dir/file.blk\" ", "dir/file.blk"},
    {"\t\r\n a/b \n", "a/b"},
    {"\" a \"", "a"},              // quotes removed, then the blanks inside
    {"a\"b", "a\"b"},              // an unpaired quote stays
    {"\"a\"/\"b\"", "a/b"},       // pairs removed one per pass
    {"   ", ""},
    {"", ""},
    // separators
    {"a\\b\\c", "a/b/c"},
    {"\\a\\b", "\\a/b"},          // the first character stays
    {"a//b///c", "a/b/c"},
    {"//", "/"},
    {"x", "x"},
    // "." components
    {"././a", "a"},
    {"./", ""},
    {"a/./b", "a/b"},
    {"a/.", "a/"},
    {"a/./b/.", "a/b/"},
    {"c:./x", "c:x"},
    {"a/.b/c.", "a/.b/c."},        // dots inside names stay
    {"./a/./././b", "a/b"},
    // ".." components
    {"a/b/../c", "a/c"},
    {"a/b/..", "a/"},
    {"a/../../b", "../b"},
    {"../a", "../a"},
    {"/../a", "/../a"},
    {"../../x", "../../x"},
    {"a/b/c/../../d", "a/d"},
    {"a/b/../../c", "c"},
    {"/a/../b", "/b"},
    {"a/..b/c", "a/..b/c"},        // "..b" is a name
    {"a/b../c", "a/b../c"},
    {"c:\\dir\\..\\x", "c:/x"},
    {"c:dir/../x", "c:x"},
    {"a/./../b", "b"},
    // scheme prefix
    {"res://a//b/../c", "res://a/c"},
    {"res://", "res:/"},           // nothing after the scheme: a plain path
    {"res://  \"x/./y\" ", "res://x/y"},
    {"res://\\a\\b", "res://\\a/b"}, // the first character after the scheme stays
    {"longscheme://a//b", "longscheme:/a/b"}, // ':' beyond the first 8 characters
    {"file:///tmp//x", "file:///tmp/x"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(simplified(c.in), c.out) << "input: [" << c.in << "]";
}

TEST(SimplifyPath, NullAndNeverLonger)
{
  // A null path is accepted, and no output is longer than its input, as an in-place rewrite
  // requires.
  simplify_path(nullptr);
  const char *inputs[] = {"a/b/../../../../c", "\"\"\"\"", " ./. ", "res://../..", "//..//..//"};
  for (const char *in : inputs)
    EXPECT_LE(simplified(in).size(), strlen(in)) << in;
}

TEST(PathStrings, PathEqual)
{
  // The case tables are set up first; the comparison ignores case and works on the simplified
  // forms.
  init_case_tables();
  EXPECT_TRUE(path_equal("Data\\A.blk", "data/./a.blk"));
  EXPECT_TRUE(path_equal(nullptr, nullptr));
  EXPECT_FALSE(path_equal(nullptr, "a"));
  EXPECT_FALSE(path_equal("a", nullptr));
  EXPECT_TRUE(path_equal(" x/y/../z ", "X/Z"));
  EXPECT_FALSE(path_equal("a/b", "a/c"));

  // Copies are cut to PATH_STRING_MAX characters: a difference after that is not seen.
  std::string longA(PATH_STRING_MAX, 'a'), longB(PATH_STRING_MAX, 'a');
  longA += "1";
  longB += "2";
  EXPECT_TRUE(path_equal(longA.c_str(), longB.c_str()));
  // A change to the last kept character, at PATH_STRING_MAX - 1, is detected.
  longB[PATH_STRING_MAX - 1] = 'b';
  EXPECT_FALSE(path_equal(longA.c_str(), longB.c_str()));
}

TEST(PathStrings, AppendSlash)
{
  char buf[16];
  strcpy(buf, "a");
  // A '/' is added only when the text does not already end in '/' or '\'; an empty string and null
  // are left alone.
  path_append_slash(buf);
  EXPECT_STREQ(buf, "a/");
  path_append_slash(buf);
  EXPECT_STREQ(buf, "a/");
  strcpy(buf, "a\\");
  path_append_slash(buf);
  EXPECT_STREQ(buf, "a\\");
  buf[0] = '\0';
  path_append_slash(buf);
  EXPECT_STREQ(buf, "");
  path_append_slash(nullptr);
}

TEST(PathStrings, GetLocation)
{
  struct Case
  {
    const char *in, *out;
  } cases[] = {
    {"a/b/c.txt", "a/b/"},
    {"c:file", "c:"},
    {"file", ""},
    {"a\\b\\..\\c\\d.txt", "a/c/"},
    {"/x", "/"},
    {"a/b/", "a/b/"},
  };
  char buf[PATH_STRING_MAX + 1];
  for (const Case &c : cases)
  {
    // The result is the simplified input cut after its last '/' or ':', written into the
    // destination, which is also returned. "file" has neither character and gives "".
    EXPECT_EQ(path_get_location(buf, c.in), buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // In place.
  strcpy(buf, "q/w/e.blk");
  // Source and destination may be the same buffer.
  EXPECT_STREQ(path_get_location(buf, buf), "q/w/");
}

TEST(PathStrings, FileNameAndExtension)
{
  // The name starts after the last '/' or '\' and points into the given text. An empty or null
  // path gives null, and a path ending in a separator gives "".
  EXPECT_STREQ(path_get_file_name("a\\b/c.txt"), "c.txt");
  EXPECT_STREQ(path_get_file_name("a/b\\c.txt"), "c.txt");
  EXPECT_STREQ(path_get_file_name("name"), "name");
  EXPECT_STREQ(path_get_file_name("dir/"), "");
  EXPECT_EQ(path_get_file_name(""), nullptr);
  EXPECT_EQ(path_get_file_name(nullptr), nullptr);
  const char *p = "x/y.z";
  EXPECT_EQ(path_get_file_name(p), p + 2); // points into the path

  // The extension runs from the last '.' to the end, but only within the file name, so a dot in a
  // directory part does not count; a leading dot does count.
  EXPECT_EQ(path_find_ext("a.b/c"), nullptr);
  EXPECT_EQ(path_find_ext("a.b\\c"), nullptr);
  EXPECT_STREQ(path_find_ext("a/c.tar.gz"), ".gz");
  EXPECT_STREQ(path_find_ext("file."), ".");
  EXPECT_STREQ(path_find_ext(".hidden"), ".hidden");
  EXPECT_EQ(path_find_ext(""), nullptr);
  EXPECT_EQ(path_find_ext(nullptr), nullptr);
}

TEST(PathStrings, NameNoExt)
{
  char buf[64];
  // The source is simplified into the destination. The returned pointer is the file name inside
  // it, with its last extension cut off.
  EXPECT_STREQ(path_get_name_no_ext(buf, sizeof(buf), "a/b/c.tar.gz"), "c.tar");
  EXPECT_STREQ(path_get_name_no_ext(buf, sizeof(buf), " \"dir\\sub\\file.blk\" "), "file");
  EXPECT_STREQ(path_get_name_no_ext(buf, sizeof(buf), "\\file.blk"), "file"); // only '\' left
  EXPECT_STREQ(path_get_name_no_ext(buf, sizeof(buf), "noext"), "noext");
  EXPECT_STREQ(path_get_name_no_ext(buf, sizeof(buf), "a.b/c"), "c");
  char *r = path_get_name_no_ext(buf, sizeof(buf), "q/w.e");
  EXPECT_EQ(r, buf + 2); // points into the destination
  EXPECT_EQ(path_get_name_no_ext(buf, sizeof(buf), ""), nullptr);
  EXPECT_EQ(path_get_name_no_ext(buf, sizeof(buf), nullptr), nullptr);

  // The source is cut to size - 1 characters first.
  char small[6];
  // With 6 bytes, the source is cut to 5 characters. "abcde.fgh" becomes "abcde", which has no dot
  // left. "ab.cdefgh" becomes "ab.cd", which gives "ab".
  EXPECT_STREQ(path_get_name_no_ext(small, sizeof(small), "abcde.fgh"), "abcde");
  EXPECT_STREQ(path_get_name_no_ext(small, sizeof(small), "ab.cdefgh"), "ab");
}

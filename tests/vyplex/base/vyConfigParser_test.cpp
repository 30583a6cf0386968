/*
 * Tests VyConfigParser and VyConfig's loaders. It covers "key = value" lines collecting each key's
 * values with repeats dropped, comment lines, the syntax errors with their logged messages and
 * what stays in the map, and conditional sections that test whether a key is already in the map.
 * It also covers includes resolved against the including file's folder, with cycle detection, and
 * loaders that seed names or clear the map first. The parse helper starts from a given map and
 * returns both the success flag and the map afterwards, so a test can check what remains after an
 * error.
 */
#include "vyplex/base/vyConfigParser.h"

#include "logCapture.h"
#include "tempFolder.h"

#include <gtest/gtest.h>

namespace
{
using Map = VyConfig::Map;

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Parsed
{
  bool ok;
  Map map;
};

// base is the folder an #include path is resolved against, as the parseBuffer case in Loaders
// shows.
Parsed parse(const std::string &text, const Map &initial = {}, const VyPath &base = VyPath())
{
  // Starts from initial, so keys defined before parsing can steer the conditions.
  Parsed out{false, initial};
  out.ok = VyConfigParser().parse(bytes_of(text), out.map, base);
  return out;
}
} // namespace

// Values lose trailing blanks but keep inner ones, and keys may hold commas. CRLF ends a line, a
// repeated value is stored once, and '#' inside a value stays part of it.
TEST(VyConfigParser, Entries)
{
  struct Case
  {
    std::string text;
    bool ok;
    Map map;
  } cases[] = {
    {"", true, {}},
    {"a = 1\nb=x y  ", true, {{"a", {"1"}}, {"b", {"x y"}}}},
    {"a,b = c", true, {{"a,b", {"c"}}}},
    {"a = 1\r\na = 2\r\na = 1\r\n", true, {{"a", {"1", "2"}}}},
    {"a =", true, {{"a", {""}}}},
    {"a =\nb", true, {{"a", {"b"}}}}, // a '=' at the line end takes the next line
    {"k = v # not a comment\t", true, {{"k", {"v # not a comment"}}}},
    {"# comment\n; other\n  k=v", true, {{"k", {"v"}}}},
    {"#nothing special", true, {}},
    {"k = v\n\n\n", true, {{"k", {"v"}}}},
    {std::string("k = v\0\0", 7), true, {{"k", {"v"}}}}, // NUL counts as a blank
  };
  for (const Case &c : cases)
  {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    EXPECT_EQ(p.map, c.map) << c.text;
  }
}

TEST(VyConfigParser, SyntaxErrors)
{
  struct Case
  {
    std::string text, message;
    Map kept;
  } cases[] = {
    {"a-b = c", "Unexpected character - in state 2", {}},
    {"x = 1\n=y", "Unexpected character = in state 1", {{"x", {"1"}}}},
    {"a b = c", "Unexpected character b in state 3", {}},
    {"a", "Unexpected end of buffer in state 2", {}},
    {"a  ", "Unexpected end of buffer in state 3", {}},
    {"#ifdef X\nk = v", "Closing #endif lost", {}},
    {"#ifdef X\nk =", "Closing #endif lost", {}},
    {"#ifdef X\n#ifdef Y\n#endif", "Unexpected #ifdef before closing #endif", {}},
    {"#ifndef X\n#ifndef Y\n#endif", "Unexpected #ifndef before closing #endif", {}},
    {"#elif X", "Unexpected #elif", {}},
    {"#else", "Unexpected #else", {}},
    {"#endif", "Unexpected #endif", {}},
    // Lines in sections that do not apply are still scanned.
    {"#ifdef X\nbad-key = 1\n#endif", "Unexpected character - in state 2", {}},
  };
  for (const Case &c : cases)
  {
    LogCapture log;
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_TRUE(log.contains(c.message)) << c.text;
    // Entries read before the faulty line stay, as "x = 1" does in the second case.
    EXPECT_EQ(p.map, c.kept) << c.text;
  }
}

TEST(VyConfigParser, Conditions)
{
  // X is present with value 1, which is all #ifdef X needs.
  const Map defined_x{{"X", {"1"}}};
  struct Case
  {
    std::string text;
    // initial seeds the map; map is the whole expected result, seeded keys included.
    Map initial, map;
  } cases[] = {
    {"#ifdef X\nk = v\n#else\nk = w\n#endif", {}, {{"k", {"w"}}}},
    {"#ifdef X\nk = v\n#else\nk = w\n#endif", defined_x, {{"X", {"1"}}, {"k", {"v"}}}},
    {"#ifndef X\nk = v\n#endif", {}, {{"k", {"v"}}}},
    {"#ifndef X\nk = v\n#endif", defined_x, {{"X", {"1"}}}},
    {"#ifdef A\nk = a\n#elif X\nk = x\n#elif X\nk = again\n#else\nk = e\n#endif", defined_x,
      {{"X", {"1"}}, {"k", {"x"}}}},
    {"#ifdef X\nk = a\n#elif X\nk = b\n#endif", defined_x, {{"X", {"1"}}, {"k", {"a"}}}},
    {"Y = 1\n#ifdef Y\nk = y\n#endif", {}, {{"Y", {"1"}}, {"k", {"y"}}}},
    {"#ifdef  X\nk = v\n#endif", defined_x, {{"X", {"1"}}}}, // two blanks: the empty key
    {"#ifdef\nk = v", {}, {{"k", {"v"}}}},                  // no argument: a comment
    {"#undef X\nk = v", defined_x, {{"k", {"v"}}}},
    {"#ifdef Z\n#undef X\n#endif", defined_x, {{"X", {"1"}}}},
    {"#ifdef X\n#undef X\n#else\nk = v\n#endif", defined_x, {}},
    // A '=' at the line end takes the next line, a directive included, as the value.
    {"#ifdef X\nk =\n#endif\n#endif", defined_x, {{"X", {"1"}}, {"k", {"#endif"}}}},
    {"#ifdef Z\nk = v\n#endif\n#ifdef X\nm = w\n#endif\n", defined_x, {{"X", {"1"}}, {"m", {"w"}}}},
  };
  for (const Case &c : cases)
  {
    // The cases show that keys set earlier in the same text count as defined, that only the first
    // matching #ifdef or #elif branch applies, and that #undef removes a key only where its
    // section applies.
    Parsed p = parse(c.text, c.initial);
    EXPECT_TRUE(p.ok) << c.text;
    EXPECT_EQ(p.map, c.map) << c.text;
  }
}

TEST(VyConfigParser, Includes)
{
  TempFolder tmp;
  tmp.file("cfg/main.cfg", "a = 1\n#include \"sub/inc.cfg\"\n#include 'missing.cfg'\nb = 2\n");
  tmp.file("cfg/sub/inc.cfg", "c = 3\n#include deeper.cfg\n");
  tmp.file("cfg/sub/deeper.cfg", "d = 4");
  tmp.file("cfg/skip.cfg", "#ifdef NO\n#include sub/inc.cfg\n#endif\nk=v");
  tmp.file("loop/self.cfg", "s = 1\n#include self.cfg\n");
  tmp.file("loop/a.cfg", "a = 1\n#include b.cfg\n");
  tmp.file("loop/b.cfg", "b = 1\n#include a.cfg\n");

  VyConfig cfg;
  // A stale entry shows loadFile replaces the map rather than adding to it.
  cfg.map()["stale"].insert("x");
  LogCapture log;
  EXPECT_TRUE(cfg.loadFile(tmp.path("cfg/main.cfg")));
  EXPECT_EQ(cfg.map(), (Map{{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}, {"d", {"4"}}}));
  // A missing include is logged but does not fail the load.
  EXPECT_TRUE(log.contains("Couldn't include config file " + tmp.str("cfg/missing.cfg")));

  EXPECT_TRUE(cfg.loadFile(tmp.path("cfg/skip.cfg")));
  // An include inside a section that does not apply is not followed.
  EXPECT_EQ(cfg.map(), (Map{{"k", {"v"}}}));

  // Include cycles end.
  EXPECT_TRUE(cfg.loadFile(tmp.path("loop/self.cfg")));
  EXPECT_EQ(cfg.map(), (Map{{"s", {"1"}}}));
  // The file including itself is caught and logged, and the chain a to b to a also ends with both
  // values read.
  EXPECT_TRUE(log.contains("Couldn't include config file " + tmp.str("loop/self.cfg") + " recursively"));
  EXPECT_TRUE(cfg.loadFile(tmp.path("loop/a.cfg")));
  EXPECT_EQ(cfg.map(), (Map{{"a", {"1"}}, {"b", {"1"}}}));
}

TEST(VyConfigParser, Loaders)
{
  TempFolder tmp;
  tmp.file("d.cfg", "#ifdef DEV\nserver = dev\n#else\nserver = live\n#endif\n");
  VyConfig cfg;
  // Each name given is stored with the value "1" before the file is parsed, so DEV selects its
  // branch and OTHER stays in the map.
  EXPECT_TRUE(cfg.loadFileWithDefines(tmp.path("d.cfg"), {"DEV", "OTHER"}));
  EXPECT_EQ(cfg.getString("server"), "dev");
  EXPECT_EQ(cfg.getString("OTHER"), "1");
  EXPECT_TRUE(cfg.loadFileWithDefines(tmp.path("d.cfg"), {}));
  EXPECT_EQ(cfg.map(), (Map{{"server", {"live"}}}));

  EXPECT_FALSE(cfg.loadFileWithDefines(tmp.path("none.cfg"), {"N"}));
  EXPECT_EQ(cfg.map(), (Map{{"N", {"1"}}})); // the names stay
  EXPECT_FALSE(cfg.loadFile(tmp.path("none.cfg")));
  EXPECT_EQ(cfg.map(), (Map{{"N", {"1"}}})); // untouched when unreadable

  // With false the map keeps N and gains x.
  EXPECT_TRUE(cfg.parseBuffer(bytes_of("x = 1"), false));
  EXPECT_EQ(cfg.map(), (Map{{"N", {"1"}}, {"x", {"1"}}}));
  // With true the map is cleared first, leaving only x = 2.
  EXPECT_TRUE(cfg.parseBuffer(bytes_of("x = 2"), true));
  EXPECT_EQ(cfg.map(), (Map{{"x", {"2"}}}));
  tmp.file("inc/part.cfg", "p = 1");
  // The folder argument lets "part.cfg" resolve to inc/part.cfg.
  EXPECT_TRUE(cfg.parseBuffer(bytes_of("#include part.cfg"), tmp.path("inc"), true));
  EXPECT_EQ(cfg.map(), (Map{{"p", {"1"}}}));
}

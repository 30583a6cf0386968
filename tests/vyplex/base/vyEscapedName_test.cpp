#include "vyplex/base/vyEscapedName.h"

#include <gtest/gtest.h>

#include <string>

// Every control byte is written out, so that a message naming the path stays one line and
// shows all of it; every other byte, UTF-8 and the backslash included, stays as it is.
TEST(VyEscapedName, ControlBytesAreWrittenOutAndTheRestStays)
{
  const struct
  {
    std::string name;
    std::string shown;
  } cases[] = {
    {"/games/velkrin/data/a.bin", "/games/velkrin/data/a.bin"},
    {"", ""},
    {std::string("a\0b", 3), "a\\0b"},
    {"new\nline", "new\\nline"},
    {"tab\there", "tab\\there"},
    {"del\x7f", "del\\x7f"},
    {"cr\r bell\a esc\x1b unit\x1f", "cr\\x0d bell\\x07 esc\\x1b unit\\x1f"},
    // The first byte that is no control byte and the last one that is.
    {" ~\x1f", " ~\\x1f"},
    {"d\xc3\xa9j\xc3\xa0 vu \xe2\x80\xae", "d\xc3\xa9j\xc3\xa0 vu \xe2\x80\xae"},
    {"back\\slash\\n", "back\\slash\\n"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(vy_escaped_name(c.name), c.shown);
    // Once escaped a name holds no control byte: escaping it again changes nothing.
    EXPECT_EQ(vy_escaped_name(c.shown), c.shown);
  }
}

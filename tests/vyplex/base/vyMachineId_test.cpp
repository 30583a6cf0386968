/*
 * A machine-id file of exactly 32 hex digits, in either case and with or without a trailing
 * newline, becomes mac_ followed by upper-case 8-4-4-4-12 groups. Any other content, or a missing
 * file, gives mac_ alone. The live id must fit one of these forms.
 */
#include "vyplex/base/vyMachineId.h"

#include "tempFolder.h"

#include <gtest/gtest.h>

#include <regex>

TEST(VyMachineId, FromMachineIdFile)
{
  TempFolder tmp;
  struct Case
  {
    std::string content, id;
  } cases[] = {
    {"0123456789abcdef0123456789ABCDEF\n", "mac_01234567-89AB-CDEF-0123-456789ABCDEF"},
    {"0123456789abcdef0123456789abcdef", "mac_01234567-89AB-CDEF-0123-456789ABCDEF"},
    {"", "mac_"},
    {"0123456789abcdef0123456789abcde\n", "mac_"},   // too short
    {"0123456789abcdef0123456789abcdef0\n", "mac_"}, // too long
    {"0123456789abcdef0123456789abcdeg\n", "mac_"},  // not hexadecimal
  };
  for (const Case &c : cases)
  {
    tmp.file("machine-id", c.content);
    EXPECT_EQ(vy_machine_id_from(tmp.path("machine-id")), c.id) << c.content;
  }
  EXPECT_EQ(vy_machine_id_from(tmp.path("missing")), "mac_");
}

TEST(VyMachineId, OfThisMachine)
{
  std::string id = vy_machine_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("mac_([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})?")))
    << id;
}

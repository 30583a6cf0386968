/*
 * Tests VyConfig, which parses command-line style arguments into a map from each key to a set of
 * values and reads them back through typed getters. The table test gives every case a fresh config
 * and log capture, runs the chosen parser from index 1, then checks the returned flag, the whole
 * map and the log. Further tests cover parsing on top of earlier results, getter fallbacks,
 * integer and boolean conversion, and the order of dump's log lines.
 */
#include "vyplex/base/vyConfig.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Sets drop a value given twice and sort the rest, as the map itself does.
typedef std::map<std::string, std::set<std::string>> Expected;

enum class Parser
{
  Args,
  Separated,
  Lenient
};

struct ParseCase
{
  const char *name;
  Parser parser;
  std::vector<const char *> args; // args[0] is the program name; parsing starts at 1
  Expected expected;
  bool result;
  const char *logged; // a line expected in the log, or null
};

// In "lenient pairs", "x:y:z" holds a colon, so it is not taken as the value of -s. It splits at
// its first colon into key "x" with value "y:z", and -s is stored as the switch "1".
const ParseCase parse_cases[] = {
  {"switches", Parser::Args, {"prog", "-a", "-b"}, {{"a", {"1"}}, {"b", {"1"}}}, true, nullptr},
  {"pairs and repeats", Parser::Args, {"prog", "-data", "a", "-data", "b", "--reload", "yes", "-x"},
   {{"data", {"a", "b"}}, {"reload", {"yes"}}, {"x", {"1"}}}, true, nullptr},
  {"value without key stops", Parser::Args, {"prog", "-a", "x", "y", "-b"}, {{"a", {"x"}}}, false,
   "Unexpected parameter y"},
  {"leading value", Parser::Args, {"prog", "v"}, {}, false, "Unexpected parameter v"},
  {"lone dashes leave no key", Parser::Args, {"prog", "-a", "-", "v"}, {{"a", {"1"}}}, false,
   "Unexpected parameter v"},
  {"double dash", Parser::Args, {"prog", "--", "--k", "v"}, {{"k", {"v"}}}, true, nullptr},
  {"a value given twice is stored once", Parser::Args, {"prog", "-k", "v", "-k", "v"}, {{"k", {"v"}}}, true, nullptr},
  {"separated", Parser::Separated, {"prog", "--size=10=20", "-flag", "-empty="},
   {{"size", {"10=20"}}, {"flag", {"1"}}, {"empty", {""}}}, true, nullptr},
  {"separated skips bare values", Parser::Separated, {"prog", "oops", "-a=b"}, {{"a", {"b"}}}, true,
   "Unexpected parameter oops"},
  {"separated empty name", Parser::Separated, {"prog", "--"}, {{"", {"1"}}}, true, nullptr},
  {"lenient colon keeps dashes", Parser::Lenient, {"prog", "--a:b"}, {{"--a", {"b"}}}, true, nullptr},
  {"lenient pairs", Parser::Lenient, {"prog", "-k", "v", "-s", "x:y:z", "-t"},
   {{"k", {"v"}}, {"s", {"1"}}, {"x", {"y:z"}}, {"t", {"1"}}}, true, nullptr},
  {"lenient one dash only", Parser::Lenient, {"prog", "--long", "v"}, {{"-long", {"v"}}}, true, nullptr},
  {"lenient skips stray", Parser::Lenient, {"prog", "x", "-a"}, {{"a", {"1"}}}, true,
   "VyConfig: Skipping unexpected parameter 'x'"},
};
} // namespace

TEST(VyConfig, ParsingCases)
{
  for (const ParseCase &c : parse_cases)
  {
    LogCapture cap;
    VyConfig cfg;
    // parseArgsSeparated's return is never read, so its cases keep this true and must list true as
    // their result.
    bool result = true;
    // The count includes args[0]; the start index 1 passed below skips it.
    const int count = int(c.args.size());
    switch (c.parser)
    {
      case Parser::Args: result = cfg.parseArgs(c.args.data(), count, 1); break;
      case Parser::Separated: cfg.parseArgsSeparated(c.args.data(), count, '=', 1); break;
      case Parser::Lenient: result = cfg.parseArgsLenient(c.args.data(), count, 1); break;
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(cfg.map(), c.expected) << c.name;
    // A null entry requires an empty log, so any message the case did not list fails it.
    if (c.logged)
      EXPECT_TRUE(cap.contains(c.logged)) << c.name;
    else
      EXPECT_TRUE(cap.lines().empty()) << c.name;
  }
}

TEST(VyConfig, ParsingAddsToWhatIsThere)
{
  VyConfig cfg;
  const char *first[] = {"-a", "1"};
  const char *second[] = {"-a", "2", "-b"};
  // Index 0 because these arrays hold no program name; the second call adds "2" next to "1"
  // instead of replacing it.
  EXPECT_TRUE(cfg.parseArgs(first, 2, 0));
  EXPECT_TRUE(cfg.parseArgs(second, 3, 0));
  EXPECT_EQ(cfg.map(), (Expected{{"a", {"1", "2"}}, {"b", {"1"}}}));
}

TEST(VyConfig, GettersTakeTheSmallestValueOrTheDefault)
{
  VyConfig cfg;
  const char *args[] = {"prog", "-data", "z", "-data", "a", "-n", "42", "-bad", "abc", "-empty", ""};
  // Without a start index "prog" is skipped; read as a leading value it would make the parse
  // return false.
  ASSERT_TRUE(cfg.parseArgs(args, 11));
  // "z" came first, but the smallest value in set order wins.
  EXPECT_EQ(cfg.getString("data"), "a");
  EXPECT_EQ(cfg.getValues("data"), (VyConfig::Values{"a", "z"}));
  EXPECT_EQ(cfg.getString("missing"), "");
  EXPECT_TRUE(cfg.getValues("missing").empty());
  EXPECT_EQ(cfg.getStringOr("missing", "dflt"), "dflt");
  EXPECT_EQ(cfg.getStringOr("n", "dflt"), "42");
  EXPECT_EQ(cfg.getInt("n"), 42);
  EXPECT_EQ(cfg.getInt("bad", 7), 7);
  EXPECT_EQ(cfg.getInt("missing", 7), 7);
  // An empty value counts as absent, so the default comes back.
  EXPECT_EQ(cfg.getInt("empty", 7), 7);
}

TEST(VyConfig, GetIntTakesOnlyWholeNumbersInRange)
{
  const struct
  {
    const char *value;
    int expected;
  } cases[] = {
    {"42", 42}, {"-17", -17}, {"+5", 5}, {" 8 ", 8}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
    // The default (9) for anything that is not a whole int.
    {"2147483648", 9}, {"99999999999", 9}, {"-2147483649", 9}, {"12abc", 9}, {"1 2", 9}, {"0x10", 9},
    {"+-3", 9}, {"+", 9}, {"-", 9}, {"abc", 9}, {"  ", 9},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.value);
    VyConfig cfg;
    // The separated form keeps values such as "-17" from being read as keys.
    const std::string arg = std::string("-n=") + c.value;
    const char *args[] = {"prog", arg.c_str()};
    cfg.parseArgsSeparated(args, 2, '=', 1);
    // This confirms the raw text arrived unchanged, so a wrong number points at getInt alone.
    ASSERT_EQ(cfg.getString("n"), c.value);
    EXPECT_EQ(cfg.getInt("n", 9), c.expected);
  }
}

TEST(VyConfig, GetBoolCases)
{
  struct Case
  {
    const char *value; // null: key missing
    bool defaultValue;
    bool expected;
  } cases[] = {
    {"1", false, true},      {"Yes", false, true},    {"On", false, true},     {"TRUE", false, true},
    {"0", true, false},      {"no", true, false},     {"false", true, false},  {"2", true, false},
    {"TRUE1", true, false},  {"", true, true},        {"", false, false},      {nullptr, true, true},
    {nullptr, false, false}, {"yes ", true, false},
  };
  for (const Case &c : cases)
  {
    VyConfig cfg;
    // A null value leaves the key absent.
    if (c.value)
    {
      const char *args[] = {"-reload", c.value};
      cfg.parseArgs(args, 2, 0);
    }
    EXPECT_EQ(cfg.getBool("reload", c.defaultValue), c.expected) << (c.value ? c.value : "(missing)");
  }
}

TEST(VyConfig, DumpLogsEveryValueInOrder)
{
  LogCapture cap;
  VyConfig cfg;
  const char *args[] = {"-b", "2", "-a", "y", "-a", "x"};
  cfg.parseArgs(args, 6, 0);
  cfg.dump();
  // Lines come in key order and then value order, not in the order given.
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"a = x", "a = y", "b = 2"}));
}

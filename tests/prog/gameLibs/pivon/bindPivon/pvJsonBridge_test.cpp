#include "prog/gameLibs/pivon/bindPivon/pvJsonBridge.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include "tests/support/allocationMeter.h"
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace pivontest;

namespace
{
class JsonBridgeTest : public PivonVmTest
{
protected:
  // Stores the value in the root table as `j` and runs the text on it.
  std::string eval(const PivonObject &val, const char *text)
  {
    root().setSlot("j", val);
    PivonObject out;
    if (!run(text, &out))
      return "ERR: " + last_error();
    return out.asString() ? out.asString() : "<not a string>";
  }
  static std::string to_json(const PivonObject &o) { return script_value_to_json(o, false).asString(); }
};

TEST_F(JsonBridgeTest, ServiceLikeAnswerBecomesTablesArraysAndNumbers)
{
  PivonObject t = parse_json_to_script(R"({"a": 1, "b": [true, null, 2.5], "c": {"d": "x"}, "n": null})");
  EXPECT_EQ(eval(t, R"(return $"{j.a} {typeof j.a} {j.b.len()} {j.b[0]} {j.b[1]} {j.b[2]} {typeof j.b[2]} {j.c.d} {"n" in j} {j.n}")"),
    "1 integer 3 true null 2.5 float x true null");
  PivonObject arr = parse_json_to_script("[1, 2, 3]");
  EXPECT_EQ(arr.valueType(), OT_ARRAY);
  EXPECT_EQ(arr.length(), 3);
  EXPECT_TRUE(parse_json_to_script("null").isNullValue());
  // A root that is no container gives an empty table.
  for (const char *scalar : {"5", "\"s\"", "true"})
  {
    PivonObject r = parse_json_to_script(scalar);
    EXPECT_EQ(r.valueType(), OT_TABLE) << scalar;
    EXPECT_EQ(r.length(), 0) << scalar;
  }
}

TEST_F(JsonBridgeTest, RealsAreFloat32AndIntegersKeepSixtyFourBits)
{
  PivonObject t = parse_json_to_script(
    R"({"r": 0.1, "max": 9223372036854775807, "min": -9223372036854775808, "u": 18446744073709551615, "big": 100000000000000000000})");
  EXPECT_EQ(t.floatSlot("r", 0), 0.1f);
  EXPECT_EQ(t.intSlot("max", 0), INT64_MAX);
  EXPECT_EQ(t.intSlot("min", 0), INT64_MIN);
  EXPECT_EQ(t.intSlot("u", 0), -1); // above the signed range: wraps
  // A real beyond double range is refused by the reader (an empty table); one beyond float
  // range narrows to infinity.
  {
    LogCapture log;
    PivonObject huge = parse_json_to_script("{\"huge\": 1e400}");
    EXPECT_EQ(huge.valueType(), OT_TABLE);
    EXPECT_EQ(huge.length(), 0);
    EXPECT_NE(log.text().find("failed to parse json: "), std::string::npos);
  }
  EXPECT_TRUE(std::isinf(parse_json_to_script("{\"f\": -1e300}").floatSlot("f", 0)));
  EXPECT_EQ(t.floatSlot("big", 0), 1e20f);
  // Round trip: 64-bit integers and float32 reals come back exactly.
  PivonObject back = parse_json_to_script(to_json(t).c_str());
  EXPECT_EQ(back.intSlot("max", 0), INT64_MAX);
  EXPECT_EQ(back.intSlot("min", 0), INT64_MIN);
  EXPECT_EQ(back.floatSlot("r", 0), 0.1f);
  // NaN has no JSON form: JsonCpp writes null.
  PivonObject nan = PivonVM::newTable();
  nan.setSlot("x", std::nanf(""));
  EXPECT_EQ(to_json(nan), "{\"x\":null}\n");
}

TEST_F(JsonBridgeTest, BadTextLogsAWarningAndGivesAnEmptyTable)
{
  LogCapture log;
  const char *bad[] = {"{\"a\": 1", "[1, 2", "{\"s\": \"\\ud800\"}", ""};
  for (const char *text : bad)
  {
    PivonObject r = parse_json_to_script(text);
    EXPECT_EQ(r.valueType(), OT_TABLE) << text;
    EXPECT_EQ(r.length(), 0) << text;
  }
  EXPECT_NE(log.text().find("failed to parse json: "), std::string::npos);
  EXPECT_NE(log.text().find("{\"a\": 1"), std::string::npos);
  // A lone low surrogate is taken as its code point; nothing breaks.
  PivonObject low = parse_json_to_script("{\"s\": \"\\udc00x\"}");
  EXPECT_EQ(low.length(), 1);
}

TEST_F(JsonBridgeTest, NestingLimitInBothDirections)
{
  std::string ok(PIVON_JSON_MAX_DEPTH - 1, '[');
  ok += std::string(PIVON_JSON_MAX_DEPTH - 1, ']');
  EXPECT_EQ(parse_json_to_script(ok.c_str()).valueType(), OT_ARRAY);
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  LogCapture log;
  PivonObject r = parse_json_to_script(deep.c_str());
  EXPECT_EQ(r.valueType(), OT_TABLE);
  EXPECT_EQ(r.length(), 0);

  PivonObject nested;
  ASSERT_TRUE(run("local a = []; local c = a; for (local i = 0; i < 1000; i++) { local n = []; c.append(n); c = n }; return a", &nested));
  EXPECT_THROW(script_container_to_json(nested), PivonError);
  PivonObject shallow;
  ASSERT_TRUE(run("local a = []; local c = a; for (local i = 0; i < 100; i++) { local n = []; c.append(n); c = n }; return a", &shallow));
  EXPECT_EQ(to_json(shallow).size(), 203u); // 101 brackets each way and the line end
}

// `unit` repeated inside a JSON array until the text holds about `bytes`.
std::string json_array_of(const std::string &unit, size_t bytes)
{
  const std::string item = unit + ",";
  std::string t = "[";
  t.reserve(bytes + item.size() + 1);
  while (t.size() < bytes)
    t.append(item);
  return t.append(unit).append("]");
}

// What a conversion gives: "made", or the message of the PivonError it threw (the VM's stack
// must then be as it was).
template <class F>
std::string refusal(F &&convert)
{
  HPIVONVM v = PivonVM::vm();
  const PVInteger top = pv_gettop(v);
  try
  {
    convert();
    return "made";
  }
  catch (const PivonError &e)
  {
    EXPECT_EQ(pv_gettop(v), top) << "the stack after a refusal";
    return e.message();
  }
}

// The document a script asks for counts in the VM's memory budget: the JSON library's tree,
// bounded from the text before the library builds it, and every script value made from it.
// Past the budget the conversion throws "not enough memory" and what was made of it is gone;
// the memory taken meanwhile stays within twice what the budget left.
TEST_F(JsonBridgeTest, DocumentsStayWithinTheMemoryBudget)
{
  if (!allocmeter::countsMalloc())
    GTEST_SKIP() << "the allocation meter sees every block only under AddressSanitizer";
  const size_t MB = size_t(1) << 20;
  // Values built outside the window: the converters' own checks.
  Json::Value strings(Json::arrayValue);
  for (int i = 0; i < 2000; i++)
    strings.append(std::string(1000, char('a' + i % 26)) + std::to_string(i));
  Json::Value members(Json::objectValue);
  for (int i = 0; i < 15000; i++)
    members["key" + std::to_string(i)] = Json::Value(Json::arrayValue);
  struct Case
  {
    const char *what;
    std::function<void()> convert;
    uint64_t room;
  };
  const std::string empties = json_array_of("[]", MB);
  const std::string nested = json_array_of(std::string(200, '[') + std::string(200, ']'), MB);
  const std::string objects = json_array_of(R"({"a": {}, "b": [1, "x"], "c": null})", MB);
  const std::string texts = json_array_of("\"" + std::string(1000, 's') + "\"", 4 * MB);
  const std::string commented = json_array_of("/**/0", MB);
  const Case cases[] = {
    {"empty arrays", [&] { parse_json_to_script(empties.c_str()); }, 4 * MB},
    {"nested arrays", [&] { parse_json_to_script(nested.c_str()); }, 4 * MB},
    {"objects", [&] { parse_json_to_script(objects.c_str()); }, 4 * MB},
    {"long strings", [&] { parse_json_to_script(texts.c_str()); }, 4 * MB},
    {"comments", [&] { parse_json_to_script(commented.c_str()); }, 4 * MB},
    {"a tree of strings", [&] { json_array_to_script_array(strings); }, 1 * MB},
    {"a tree of members", [&] { json_object_to_script_table(members); }, 1 * MB},
  };
  for (const Case &c : cases)
  {
    pv_collectgarbage(v);
    pv_setmemorybudget(v, pv_getmemoryinuse(v) + PVInteger(c.room));
    allocmeter::reset();
    const size_t before = allocmeter::current();
    EXPECT_EQ(refusal(c.convert), PV_MSG_NOT_ENOUGH_MEMORY) << c.what;
    EXPECT_LE(allocmeter::peak() - before, 2 * c.room) << c.what;
    pv_setmemorybudget(v, PVInteger(PV_DEFAULT_MEMORY_BUDGET));
  }

  // Within the budget a document converts, and the budget lets go of the library's tree
  // afterwards: converting it again and again never runs out.
  const std::string small = json_array_of(R"({"name": "a name", "list": [1, 2.5, true, null]})", 8 << 10);
  pv_collectgarbage(v);
  pv_setmemorybudget(v, pv_getmemoryinuse(v) + PVInteger(MB / 2));
  for (int i = 0; i < 10; i++)
    ASSERT_EQ(refusal([&] { EXPECT_EQ(parse_json_to_script(small.c_str()).valueType(), OT_ARRAY); }), "made") << i;
  pv_setmemorybudget(v, PVInteger(PV_DEFAULT_MEMORY_BUDGET));
}

TEST_F(JsonBridgeTest, SelfContainingTableIsRefusedButSharedOnesAreNot)
{
  PivonObject self;
  ASSERT_TRUE(run("local t = {a = 1}; t.me <- { back = t }; return t", &self));
  try
  {
    script_value_to_json(self, false);
    ADD_FAILURE() << "no error";
  }
  catch (const PivonError &e)
  {
    EXPECT_STREQ(e.message(), "script_value_to_json: a container holds itself");
  }
  PivonObject shared;
  ASSERT_TRUE(run("local s = [1]; return {x = s, y = s}", &shared));
  std::string text = to_json(shared);
  EXPECT_NE(text.find("\"x\":[1]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"y\":[1]"), std::string::npos) << text;
}

TEST_F(JsonBridgeTest, ScriptValuesWithoutJsonFormAndKeyNames)
{
  PivonObject t;
  ASSERT_TRUE(run("class C {}; return {f = function() {}, n = print, i = C(), k = C, b = false, s = \"q\\\"\", fl = 1.5}", &t));
  std::string text = to_json(t);
  for (const char *part : {"\"f\":\"<closure>\"", "\"n\":\"<nativeclosure>\"", "\"i\":{}", "\"k\":{}", "\"b\":false",
         "\"s\":\"q\\\"\"", "\"fl\":1.5"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  PivonObject keys;
  ASSERT_TRUE(run("local t = {}; t[1] <- \"int\"; t[true] <- \"b\"; t[2.5] <- \"r\"; return t", &keys));
  text = to_json(keys);
  for (const char *part : {"\"1\":\"int\"", "\"true\":\"b\"", "\"2.5\":\"r\""})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  EXPECT_EQ(to_json(PivonObject()), "null\n");
  std::string styled = script_value_to_json(parse_json_to_script("{\"a\":[1]}"), true).asString();
  EXPECT_NE(styled.find("\n   "), std::string::npos) << styled;
}
} // namespace

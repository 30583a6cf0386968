// The dispatchers: argument tests and conversions per kind, results per kind, the 32-bit cut,
// missing and extra arguments, and the implementation holder as the closure's free variable.
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/scriptStrResult.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"

#include <cmath>
#include <string>

namespace
{
using sapi_test::ScriptMachineTest;

// What the last implementation call received.
std::string seen;

void take_s_i_i(const char *s, int a, int b) { seen = std::string(s) + "|" + std::to_string(a) + "|" + std::to_string(b); }
void take_i(int a) { seen = std::to_string(a); }
void take_b(bool b) { seen = b ? "true" : "false"; }
void take_f(float f) { seen = std::to_string(f); }
void take_s(const char *s) { seen = s; }
void other_take_s(const char *s) { seen = std::string("other ") + s; }
void take_any(PivonObject o) { seen = "type " + std::to_string(uint32_t(o.valueType())); }
bool s_to_bool(const char *s) { return std::string(s) == "yes"; }
int s_to_int(const char *s) { return int(std::string(s).size()); }
int minus_one() { return -1; }
float sf_to_f(const char *, float f) { return f * 2; }
const char *ss_to_s(const char *a, const char *b) { return script_str_return(std::string(a) + b); }
const char *null_text() { return nullptr; }
const char *empty_text() { return ""; }
PivonObject echo(PivonObject o) { return o; }
PivonObject s_to_table(const char *s)
{
  PivonObject t = PivonVM::newTable();
  t.setSlot("name", s);
  return t;
}
void throws_error(const char *) { throw PivonError("implementation failed"); }
void s_s_s_s_s_s(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f)
{
  seen = std::string(a) + b + c + d + e + f;
}
void many_any(const char *a, const char *b, PivonObject, PivonObject, PivonObject, PivonObject, PivonObject, PivonObject z)
{
  seen = std::string(a) + b + (z.isNullValue() ? "-null" : "-set");
}

const NativeRow ROWS[] = {
  native_row<&take_s_i_i>("take_s_i_i"),
  native_row<&take_i>("take_i"),
  native_row<&take_b>("take_b"),
  native_row<&take_f>("take_f"),
  native_row<&take_s>("take_s"),
  native_row<&take_any>("take_any"),
  native_row<&s_to_bool>("s_to_bool"),
  native_row<&s_to_int>("s_to_int"),
  native_row<&minus_one>("minus_one"),
  native_row<&sf_to_f>("sf_to_f"),
  native_row<&ss_to_s>("ss_to_s"),
  native_row<&null_text>("null_text"),
  native_row<&empty_text>("empty_text"),
  native_row<&echo>("echo"),
  native_row<&s_to_table>("s_to_table"),
  native_row<&throws_error>("throws_error"),
  native_row<&s_s_s_s_s_s>("s6"),
  native_row<&many_any>("many_any"),
};

class NativeDispatchers : public ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    ASSERT_TRUE(start("", ROWS));
  }
  // The outcome of a call as text: the error, or what the implementation saw.
  std::string call(const std::string &expr)
  {
    seen = "(not called)";
    PivonObject r = eval(expr);
    if (r.valueType() == OT_STRING && std::string(r.asString()).rfind("ERR:", 0) == 0)
      return r.asString();
    return seen;
  }
};

TEST_F(NativeDispatchers, ArgumentKindsAcceptAndRefuse)
{
  const std::string BAD = "ERR:Incorrect function argument";
  struct Case
  {
    const char *expr;
    std::string expect;
  };
  const Case cases[] = {
    // (string, integer, integer): integers from integers and floats, truncated toward zero.
    {"take_s_i_i(\"a\", 1, 2)", "a|1|2"},
    {"take_s_i_i(\"a\", 2.9, -2.9)", "a|2|-2"},
    {"take_s_i_i(\"a\", \"1\", 2)", BAD},
    {"take_s_i_i(5, 1, 2)", BAD},
    {"take_s_i_i(\"a\", 1)", BAD},
    {"take_s_i_i(\"a\", true, 2)", BAD},
    // integer: the low 32 bits, signed.
    {"take_i(4294967297)", "1"},
    {"take_i(2147483648)", "-2147483648"},
    {"take_i(-1)", "-1"},
    {"take_i(null)", BAD},
    {"take_i([])", BAD},
    // bool: null, bool, integer, float by truth value; no strings, tables, ...
    {"take_b(null)", "false"},
    {"take_b(1)", "true"},
    {"take_b(0.0)", "false"},
    {"take_b(true)", "true"},
    {"take_b(\"x\")", BAD},
    {"take_b({})", BAD},
    {"take_b()", BAD},
    // float: any number.
    {"take_f(1)", std::to_string(1.0f)},
    {"take_f(0.5)", std::to_string(0.5f)},
    {"take_f(\"0.5\")", BAD},
    // string: only strings.
    {"take_s(\"x\")", "x"},
    {"take_s(5)", BAD},
    {"take_s(null)", BAD},
    {"take_s()", BAD},
    {"take_s(\"first\", \"second\", 3)", "first"},
    // any: no test; a missing one is null.
    {"take_any(5)", "type " + std::to_string(uint32_t(OT_INTEGER))},
    {"take_any(\"s\")", "type " + std::to_string(uint32_t(OT_STRING))},
    {"take_any()", "type " + std::to_string(uint32_t(OT_NULL))},
    // long signatures.
    {"s6(\"a\", \"b\", \"c\", \"d\", \"e\", \"f\")", "abcdef"},
    {"s6(\"a\", \"b\", \"c\", \"d\", \"e\", 6)", BAD},
    {"many_any(\"a\", \"b\", 1, 2, 3, 4, 5, 6)", "ab-set"},
    {"many_any(\"a\", \"b\", 1)", "ab-null"},
    // an implementation's PivonError becomes a script error with its message.
    {"throws_error(\"x\")", "ERR:implementation failed"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(call(c.expr), c.expect) << c.expr;
}

TEST_F(NativeDispatchers, ResultKinds)
{
  EXPECT_TRUE(eval("s_to_bool(\"yes\")").asBool());
  EXPECT_EQ(eval("s_to_bool(\"no\")").valueType(), OT_BOOL);
  EXPECT_EQ(eval("s_to_int(\"four\")").asInteger(), 4);
  PivonObject m = eval("minus_one()");
  EXPECT_EQ(m.valueType(), OT_INTEGER);
  EXPECT_EQ(m.asInteger(), -1);
  PivonObject f = eval("sf_to_f(\"x\", 1)");
  EXPECT_EQ(f.valueType(), OT_FLOAT);
  EXPECT_FLOAT_EQ(f.asFloat(), 2.0f);
  EXPECT_STREQ(eval("ss_to_s(\"ab\", \"cd\")").asString(), "abcd");
  EXPECT_TRUE(eval("null_text()").isNullValue());
  PivonObject e = eval("empty_text()");
  ASSERT_EQ(e.valueType(), OT_STRING);
  EXPECT_STREQ(e.asString(), "");
  EXPECT_STREQ(eval("echo(\"same\")").asString(), "same");
  EXPECT_TRUE(eval("echo()").isNullValue());
  EXPECT_STREQ(eval("s_to_table(\"n\").name").asString(), "n");
  // The string result is a copy: the next call reuses the buffer without changing it.
  EXPECT_STREQ(eval("ss_to_s(\"1\", \"2\") + ss_to_s(\"3\", \"4\")").asString(), "1234");
}

TEST_F(NativeDispatchers, OneDispatcherPerSignatureWithTheImplementationInTheHolder)
{
  NativeRow a = native_row<&take_s>("take_s"), b = native_row<&other_take_s>("other_take_s");
  EXPECT_EQ(a.dispatcher, b.dispatcher);
  EXPECT_NE(a.impl, b.impl);
  // The same dispatcher reaches each implementation through the closure's holder.
  HPIVONVM v = PivonVM::vm();
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  pv_pushstring(v, "other_take_s", -1);
  ASSERT_TRUE(push_native_closure(v, b));
  pv_newslot(v, -3, false);
  pv_settop(v, top);
  EXPECT_EQ(call("take_s(\"x\")"), "x");
  EXPECT_EQ(call("other_take_s(\"x\")"), "other x");
}
} // namespace

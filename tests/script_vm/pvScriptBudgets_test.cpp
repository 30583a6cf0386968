// What keeps a script from taking its host down: the memory budget (a request for a huge
// container or string, or growth past the budget, is a script error the script can catch, and
// the VM goes on) and the time limit of regular-expression matching.
#include "script_vm/pvApiCall.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvStreamLib.h"
#include "script_vm/pvStringLib.h"

#include "tests/script_vm/pvHostTestUtil.h"

#include "tests/support/allocationMeter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace
{
class ScriptBudgetTest : public HostVmTest
{
protected:
  ScriptBudgetTest() : HostVmTest(1024) {}
  void SetUp() override
  {
    HostVmTest::SetUp();
    pv_pushroottable(v);
    pvstd_register_stringlib(v);
    pvstd_register_bloblib(v);
    pv_pop(v, 1);
  }

  // Runs the statements inside a try block of a function; the caught error, or "ok".
  std::string caught(const std::string &body)
  {
    const std::string src = "try {\n" + body + "\n} catch (e) { return e }\nreturn \"ok\"";
    PVInteger top = pv_gettop(v);
    if (pv_compilebuffer(v, src.c_str(), PVInteger(src.size()), "test", false) < 0)
      return "compile error: " + last_error(v);
    pv_pushroottable(v);
    std::string out;
    if (pv_call(v, 1, true, false) < 0)
      out = "uncaught: " + last_error(v);
    else
    {
      const char *s = nullptr;
      out = pv_getstring(v, -1, &s) == PV_OK ? std::string(s) : "<not a string>";
    }
    pv_settop(v, top);
    return out;
  }

  // As caught, with the catch block building its message: "caught: " and the error.
  std::string caughtMessage(const std::string &body)
  {
    const std::string wrapped = "try {\n" + body + "\n} catch (e) { return \"caught: \" + e }";
    return caught(wrapped);
  }

  // The VM still runs scripts and makes containers after a refusal.
  void expectTheVmGoesOn(const std::string &what)
  {
    EXPECT_EQ(caught("local a = array(1000, 7); local s = \"ab\" + \"cd\"; if (a[999] != 7 || s != \"abcd\") throw \"bad\""),
      "ok")
      << what;
  }
};

struct Case
{
  const char *body;
  const char *error;
};

TEST_F(ScriptBudgetTest, HugeRequestsAreScriptErrorsUnderTheDefaultBudget)
{
  EXPECT_EQ(pv_getmemorybudget(v), PVInteger(1) << 30);
  const Case cases[] = {
    {"array(1 << 40)", "not enough memory"},
    {"array(1 << 40, 0)", "not enough memory"},
    {"array(0x7fffffffffffffff)", "not enough memory"},
    {"[].resize(1 << 40)", "not enough memory"},
    {"[1, 2].resize(1 << 40, null)", "not enough memory"},
    {"blob(1 << 40)", "not enough memory"},
    {"blob(4).resize(1 << 40)", "not enough memory"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(caught(c.body), c.error) << c.body;
    expectTheVmGoesOn(c.body);
  }
}

// With a small budget, containers and strings that grow step by step are refused once the
// next step would pass it; the earlier steps stay usable.
TEST_F(ScriptBudgetTest, GrowthPastTheBudgetIsCaught)
{
  pv_setmemorybudget(v, PVInteger(8) << 20);
  EXPECT_EQ(pv_getmemorybudget(v), PVInteger(8) << 20);
  const Case cases[] = {
    {"local s = \"x\"; while (true) s = s + s", "not enough memory"},
    {"local s = \"x\"; while (true) s += s", "not enough memory"},
    {"local s = \"x\"; while (true) s = format(\"%s%s\", s, s)", "not enough memory"},
    {"local s = \"x\"; while (true) s = s.replace(\"x\", \"xx\")", "not enough memory"},
    {"local s = \"ab\"; while (true) s = s.toupper() + s.tolower()", "not enough memory"},
    {"local s = \"a\"; while (true) s = \"\".join([s, s, s])", "not enough memory"},
    {"local s = \"{a}{a}\"; while (true) s = s.subst({a = s})", "not enough memory"},
    {"local a = []; while (true) a.append(1)", "not enough memory"},
    {"local a = []; while (true) a.append(1, 2, 3)", "not enough memory"},
    {"local a = [1]; while (true) a.extend(a)", "not enough memory"},
    {"local a = [1]; while (true) a.insert(a.len() - 1, 1)", "not enough memory"},
    {"local t = {}; for (local i = 0; ; i++) t[i] <- i", "not enough memory"},
    {"local b = blob(); while (true) b.writen(1, 'i')", "io error"},
    {"local b = blob(1 << 20); local r = []; while (true) r.append(b.readblob(1 << 20), b.seek(0))",
      "not enough memory"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(caught(c.body), c.error) << c.body;
    expectTheVmGoesOn(c.body);
  }
  // What the refused scripts made is gone with them.
  pv_collectgarbage(v);
  EXPECT_LT(pv_getmemoryinuse(v), PVInteger(8) << 20);
}

// A search whose work grows with the square of the text (or worse) gives up at the time limit
// with a script error, whatever the step allowance would still allow.
TEST_F(ScriptBudgetTest, RegexpSearchesEndAtTheTimeLimit)
{
  EXPECT_EQ(pv_getregexptimelimit(v), 1000);
  pv_setregexptimelimit(v, 100);
  EXPECT_EQ(caught("local s = \"a\"; while (s.len() < 96000) s += s; ::text <- s.slice(0, 96000)"), "ok");
  const char *patterns[] = {"(a|a)*b", "(a*)*b", "(a+)+b", "(a|aa)*c", "(.*a){12}b", "(a|a?)+$b", "(\\\\w+\\\\s?)*!",
    "a*a*a*a*a*b", "(x+x+)+y|a*b"};
  for (const char *p : patterns)
  {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string r = caught(std::string("::regexp(\"") + p + "\").search(::text)");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(r == "ok" || r == "expression too complex to match") << p << ": " << r;
    EXPECT_LT(seconds, 20.0) << p;
  }
  // The reported case: it ran until the host's watchdog ended the process.
  EXPECT_EQ(caught("::regexp(\"(a|a)*b\").search(::text)"), "expression too complex to match");
  EXPECT_EQ(caught("::regexp(\"(a|a)*b\").capture(::text)"), "expression too complex to match");
  // An ordinary search over the same text is far inside the limit.
  EXPECT_EQ(caught("local r = ::regexp(\"a+$\").search(::text); if (r.begin != 0 || r.end != 96000) throw \"bad\""), "ok");
}

// Whatever a script grows (an array that a native builds, its own stack, copies of containers),
// the memory it takes stays near what the budget leaves it: the growth is refused before it is
// made, and the catch block still builds its message from the budget's reserve. Measured with
// the allocation meter, which sees every block under AddressSanitizer.
TEST_F(ScriptBudgetTest, WhatAScriptTakesStaysNearTheBudget)
{
  if (!allocmeter::countsMalloc())
    GTEST_SKIP() << "the allocation meter sees every block only under AddressSanitizer";
  ASSERT_EQ(caught("local s = \"x,\"; while (s.len() < (4 << 20)) s += s; ::text <- s"), "ok");
  ASSERT_EQ(caught("::wide <- {}; for (local i = 0; i < 100000; i++) ::wide[i] <- i; ::list <- array(100000, 1)"),
    "ok");
  pv_collectgarbage(v);
  struct Room
  {
    const char *body;
    uint64_t room;
  };
  constexpr uint64_t MB = uint64_t(1) << 20;
  const Room cases[] = {
    {"::text.split(\",\")", 4 * MB},
    {"split(::text, \",\")", 4 * MB},
    {"local f; f = function(n) { return f(n + 1) + 1 }; f(0)", 1 * MB},
    {"local f; f = function(n) { return f(n + 1) + 1 }; newthread(@() f(0)).call()", 1 * MB},
    {"::list.slice(0)", 1 * MB},
    {"::list.filter(@(i, x) true)", 1 * MB},
    {"::wide.keys()", 1 * MB},
    {"::wide.topairs()", 1 * MB},
    {"::wide.map(@(k, x) x)", 1 * MB},
    {"clone ::wide", 1 * MB},
    {"clone ::list", 1 * MB},
  };
  for (const Room &c : cases)
  {
    pv_setmemorybudget(v, pv_getmemoryinuse(v) + PVInteger(c.room));
    allocmeter::reset();
    const size_t before = allocmeter::current();
    EXPECT_EQ(caughtMessage(c.body), "caught: not enough memory") << c.body;
    EXPECT_LE(allocmeter::peak() - before, 2 * c.room) << c.body;
    pv_setmemorybudget(v, PVInteger(PV_DEFAULT_MEMORY_BUDGET));
    pv_collectgarbage(v);
    expectTheVmGoesOn(c.body);
  }
}
} // namespace

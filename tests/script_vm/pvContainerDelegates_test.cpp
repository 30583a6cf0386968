// Table and array default delegates as seen from scripts, where a case needs host help: frozen
// handles (made by a host native), native callbacks with given parameter checks, and what the
// error handler sees of failing callbacks.
#include "script_vm/pvApiCall.h"

#include "tests/script_vm/pvVmFixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace
{
int64_t host_freeze(PVVM *v) { return pv_freeze(v, 2) < 0 ? -1 : 1; }

// Answers how many values it received, `this` included.
int64_t host_count_args(PVVM *v)
{
  pv_pushinteger(v, pv_gettop(v));
  return 1;
}

class ContainerDelegatesTest : public HostVmTest
{
protected:
  void SetUp() override
  {
    HostVmTest::SetUp();
    if (HasFatalFailure())
      return;
    captured_print.clear();
    pv_setprintfunc(v, capture_print, capture_print);
    set_native("freeze", host_freeze, 2);
    set_native("count2", host_count_args, 2);
    set_native("count3", host_count_args, 3);
    set_native("count4", host_count_args, 4);
    set_native("count_any", host_count_args, 0);
    set_native("count_atleast2", host_count_args, -2);
  }

  void set_native(const char *name, PVFUNCTION f, PVInteger nparamscheck)
  {
    pv_pushroottable(v);
    pv_pushstring(v, name, -1);
    ASSERT_EQ(pv_newclosure(v, f, 0), PV_OK);
    ASSERT_EQ(pv_setparamscheck(v, nparamscheck, nullptr), PV_OK);
    ASSERT_EQ(pv_newslot(v, -3, 0), PV_OK);
    pv_pop(v, 1);
  }

  // Runs a script body and answers its result as text (the error text when it fails).
  std::string run(const std::string &src)
  {
    PVInteger top = pv_gettop(v);
    std::string out;
    if (pv_compilebuffer(v, src.c_str(), PVInteger(src.size()), "test", 1) != PV_OK)
      out = "<compile error>";
    else
    {
      pv_pushroottable(v);
      bool ok = pv_call(v, 1, 1, 0) == PV_OK;
      if (!ok)
        pv_getlasterror(v);
      const char *s = nullptr;
      if (pv_tostring(v, -1) == PV_OK && pv_getstring(v, -1, &s) == PV_OK)
        out = ok ? s : std::string("error: ") + s;
    }
    pv_settop(v, top);
    return out;
  }
};

// Shows an array as "a,b,c".
const char *const kShow = "local function show(a) { local s = \"\"; foreach (i, x in a) s += (i ? \",\" : \"\") + x; "
                          "return s }\n";

TEST_F(ContainerDelegatesTest, FrozenArrayHandleRefusesEveryChange)
{
  struct Case
  {
    const char *call;
  } cases[] = {{"f.append(9)"}, {"f.extend([9])"}, {"f.pop()"}, {"f.insert(0, 9)"}, {"f.remove(0)"},
    {"f.resize(1)"}, {"f.reverse()"}, {"f.sort()"}, {"f.apply(@(x) 0)"}, {"f.replace([9])"}, {"f.clear()"}};
  for (const Case &c : cases)
  {
    std::string src = std::string(kShow) + "local a = [3, 1, 2]\nlocal f = freeze(a)\nlocal e = \"none\"\n"
                                            "try { " + c.call + " } catch (x) { e = x }\nreturn e + \" | \" + show(a)";
    EXPECT_EQ(run(src), "trying to modify immutable 'array' | 3,1,2") << c.call;
  }
}

TEST_F(ContainerDelegatesTest, FrozenArrayStillAnswersReadsAndOtherHandlesStillWrite)
{
  EXPECT_EQ(run(std::string(kShow) + "local a = [3, 1, 2]\nlocal f = freeze(a)\n"
                                     "local r = f.len() + \"/\" + f.top() + \"/\" + show(f.slice(1)) + \"/\" + "
                                     "show(f.map(@(x) x * 2)) + \"/\" + f.indexof(1) + \"/\" + f.reduce(@(s, x) s + x)\n"
                                     "a.append(4)\nreturn r + \"/\" + show(f)"),
    "3/2/1,2/6,2,4/1/6/3,1,2,4");
}

TEST_F(ContainerDelegatesTest, FrozenTableRefusesChangesThroughTheHandle)
{
  const char *calls[] = {"f.rawset(\"k\", 1)", "f.rawdelete(\"a\")", "f.clear()", "f.setdelegate({})"};
  for (const char *c : calls)
  {
    std::string src = std::string("local t = {a = 1}\nlocal f = freeze(t)\nlocal e = \"none\"\n"
                                  "try { ") + c + " } catch (x) { e = x }\nreturn e + \" | \" + t.len() + \" \" + (t.getdelegate() == null)";
    EXPECT_EQ(run(src), "trying to modify immutable 'table' | 1 true") << c;
  }
  EXPECT_EQ(run("local f = freeze({a = 1})\ntry { f.__update({b = 2}) } catch (x) { return x }"),
    "Cannot update immutable object");
}

// A native callback receives as many values as its positive parameter check asks for; without
// one it gets the full list (4 values, 5 for reduce).
TEST_F(ContainerDelegatesTest, NativeCallbacksGetValuesByTheirParameterCheck)
{
  struct Case
  {
    const char *expr;
    const char *want;
  } cases[] = {
    {"show([7].map(count2))", "2"},
    {"show([7].map(count3))", "3"},
    {"show([7].map(count4))", "4"},
    {"show([7].map(count_any))", "4"},
    {"show([7].map(count_atleast2))", "4"},
    {"show({a = 1}.map(count3).values())", "3"},
    {"show([7].filter(count2))", "7"},
    {"\"\" + [7].findindex(count4)", "0"},
    {"\"\" + [1, 2].reduce(count_any)", "5"},
    {"\"\" + [1, 2].reduce(count3, 0)", "3"},
    {"\"\" + [1, 2].reduce(count4, 0)", "4"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run(std::string(kShow) + "return " + c.expr), c.want) << c.expr;
}

// A callback's error goes to the thread's error handler and then fails the method, which a
// script trap catches with the callback's own error value.
TEST_F(ContainerDelegatesTest, CallbackErrorsReachTheHandlerAndFailTheMethod)
{
  const char *calls[] = {"[1].map(bad)", "[1].apply(bad)", "[1].filter(bad)", "[1, 2].reduce(bad)",
    "[1].each(bad)", "[1].findindex(bad)", "[1].findvalue(bad)", "({a = 1}).map(bad)", "({a = 1}).filter(bad)",
    "({a = 1}).reduce(bad, 0)", "({a = 1}).each(bad)", "({a = 1}).findvalue(bad)"};
  for (const char *c : calls)
  {
    std::string src = std::string("local seen = []\nseterrorhandler(function(e) { seen.append(e) })\n"
                                  "local function bad(...) { throw \"boom\" }\nlocal got = null\n"
                                  "try { ") + c + " } catch (e) { got = e }\nseterrorhandler(null)\n"
                                  "return got + \" \" + seen.len() + \" \" + (seen.len() ? seen[0] : \"-\")";
    EXPECT_EQ(run(src), "boom 1 boom") << c;
  }
  // A null thrown in a map callback leaves the element out instead of failing.
  EXPECT_EQ(run(std::string(kShow) + "return show({a = 1, b = 2}.map(function(v) { if (v == 1) throw null; return v "
                                     "}).values())"),
    "2");
}

// The compare function gets the root table as `this` and fails the sort the way the table shows.
TEST_F(ContainerDelegatesTest, SortCompareFailures)
{
  struct Case
  {
    const char *compare;
    const char *want;
  } cases[] = {
    {"@(a, b) \"x\"", "error: numeric value expected as return value of the compare function"},
    {"@(a, b) null", "error: numeric value expected as return value of the compare function"},
    {"function(a, b) { throw 5 }", "error: compare func failed"},
    {"function(a, b) { throw \"mine\" }", "error: mine"},
    {"function(a, b) { arr.pop(); return 0 }", "error: array resized during sort operation"},
    {"function(a, b) { return this == getroottable() ? a <=> b : \"x\" }", "1,2,3"},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(run(std::string(kShow) + "local arr = [3, 1, 2]\nreturn show(arr.sort(" + c.compare + "))"), c.want)
      << c.compare;
  }
}

// __update and __merge are shared with classes: called on a class they fill it, or build a new
// class without a base from the class and the sources.
TEST_F(ContainerDelegatesTest, UpdateAndMergeOnAClass)
{
  ASSERT_EQ(run("class K { a = 1 }\nK_ <- K\nreturn 0"), "0");
  auto call_method = [&](const char *name, const char *source) {
    PVInteger top = pv_gettop(v);
    ASSERT_EQ(pv_getdefaultdelegate(v, OT_TABLE), PV_OK);
    pv_pushstring(v, name, -1);
    ASSERT_EQ(pv_get(v, -2), PV_OK);
    pv_pushroottable(v);
    pv_pushstring(v, "K_", -1);
    ASSERT_EQ(pv_get(v, -2), PV_OK);
    pv_remove(v, -2);
    ASSERT_EQ(pv_compilebuffer(v, source, PVInteger(strlen(source)), "src", 1), PV_OK);
    pv_pushroottable(v);
    ASSERT_EQ(pv_call(v, 1, 1, 1), PV_OK);
    pv_remove(v, -2);
    ASSERT_EQ(pv_call(v, 2, 1, 1), PV_OK);
    pv_pushroottable(v);
    pv_pushstring(v, "result", -1);
    pv_push(v, -3);
    ASSERT_EQ(pv_newslot(v, -3, 0), PV_OK);
    pv_settop(v, top);
  };
  call_method("__merge", "return {b = 2}");
  EXPECT_EQ(run("return type(result) + \" \" + (result == K_) + \" \" + result().a + result().b + \" \" + "
                "(\"b\" in K_)"),
    "class false 12 false");
  call_method("__update", "return {c = 3}");
  EXPECT_EQ(run("return (result == K_) + \" \" + K_().c"), "true 3");
}

int64_t host_describe(PVVM *v)
{
  PVInteger nparams = 0, nfree = 0;
  pv_getclosureinfo(v, 1, &nparams, &nfree);
  pv_pushstring(v, ("described " + std::to_string(nparams)).c_str(), -1);
  return 1;
}

// A table's getfuncinfos describes its `_call` metamethod the way the function delegate
// describes functions, and is null without one.
TEST_F(ContainerDelegatesTest, TableFuncInfosDescribeTheCallMetamethod)
{
  ASSERT_EQ(pv_getdefaultdelegate(v, OT_CLOSURE), PV_OK);
  pv_pushstring(v, "getfuncinfos", -1);
  ASSERT_EQ(pv_newclosure(v, host_describe, 0), PV_OK);
  ASSERT_EQ(pv_rawset(v, -3), PV_OK);
  pv_pop(v, 1);
  EXPECT_EQ(run("return \"\" + {}.getfuncinfos()"), "null");
  EXPECT_EQ(run("local d = {_call = function(self, a, b) { return a }}\nlocal t = {}\nt.setdelegate(d)\n"
                "return t.getfuncinfos()"),
    "described 4");
  EXPECT_EQ(run("return \"\" + {_call = @(x) x}.getfuncinfos()"), "null"); // a slot of its own is no metamethod
}
} // namespace


#include "script_vm/pvApiCall.h"
#include "script_vm/pvGenerator.h"

#include "pvHostTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> handled;

class GeneratorTest : public HostVmTest
{
protected:
  // Compiles and runs a script with the root table as `this`; its result stays on the top.
  void run(const char *src)
  {
    ASSERT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "test", 1), PV_OK) << last_error(v);
    pv_pushroottable(v);
    ASSERT_EQ(pv_call(v, 1, 1, 0), PV_OK) << last_error(v);
    pv_remove(v, -2);
  }

  PVGenerator *top_generator() { return pv_as_generator(v->GetUp(-1)); }
};

TEST_F(GeneratorTest, HostResumeHandsOverYieldsThenTheReturnThenRefusesTheDeadGenerator)
{
  run("function g(a) { yield a; yield a + 1; return a + 2 }\nreturn g(10)");
  ASSERT_EQ(pv_gettype(v, -1), OT_GENERATOR) << "calling a generator function gives the generator";
  EXPECT_EQ(top_generator()->_state, PVGenerator::eSuspended);
  ASSERT_EQ(pv_gettop(v), 1);

  // With the result flag the value stays above the generator; without it nothing stays.
  ASSERT_EQ(pv_resume(v, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(pv_gettop(v), 2);
  EXPECT_EQ(int_at(v, -1), 10);
  pv_pop(v, 1);
  EXPECT_EQ(top_generator()->_state, PVGenerator::eSuspended);
  ASSERT_EQ(pv_resume(v, 0, 0), PV_OK) << last_error(v);
  EXPECT_EQ(pv_gettop(v), 1);
  ASSERT_EQ(pv_resume(v, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 12) << "the returned value is the last result";
  pv_pop(v, 1);
  EXPECT_EQ(top_generator()->_state, PVGenerator::eDead);

  // A failed resume leaves its result slot on the stack.
  EXPECT_EQ(pv_resume(v, 1, 0), PV_ERROR);
  EXPECT_EQ(last_error(v), "resuming dead generator");
  EXPECT_EQ(pv_gettop(v), 2);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  EXPECT_EQ(v->_callsstacksize, 0);
}

TEST_F(GeneratorTest, HostResumeRefusesOtherValuesWithoutTouchingTheStack)
{
  for (PVObjectType t : {OT_NULL, OT_INTEGER, OT_TABLE})
  {
    SCOPED_TRACE(t);
    if (t == OT_NULL)
      pv_pushnull(v);
    else if (t == OT_INTEGER)
      pv_pushinteger(v, 3);
    else
      pv_newtable(v);
    EXPECT_EQ(pv_resume(v, 1, 0), PV_ERROR);
    EXPECT_EQ(last_error(v), "only generators can be resumed");
    EXPECT_EQ(pv_gettop(v), 1);
    pv_pop(v, 1);
  }
}

TEST_F(GeneratorTest, ErrorInAResumedGeneratorReachesTheHostAndTheHandlerAndKillsIt)
{
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss,
                     [](PVVM *vm) -> PVInteger {
                       handled.push_back(pv_gettype(vm, 2) == OT_STRING ? text_of(vm, 2) : "<other>");
                       return 0;
                     },
                     0)));
  pv_seterrorhandler(v);
  for (PVBool raise : {PVBool(0), PVBool(1)})
  {
    SCOPED_TRACE(raise);
    handled.clear();
    run("function g() { yield 1; throw \"inside\" }\nreturn g()");
    ASSERT_EQ(pv_resume(v, 0, raise), PV_OK) << last_error(v);
    EXPECT_EQ(pv_resume(v, 0, raise), PV_ERROR);
    EXPECT_EQ(last_error(v), "inside");
    EXPECT_EQ(handled, raise ? std::vector<std::string>{"inside"} : std::vector<std::string>{});
    EXPECT_EQ(v->_callsstacksize, 0);
    EXPECT_EQ(pv_gettop(v), 2) << "the generator and the failed resume's result slot";
    pv_pop(v, 1);
    EXPECT_EQ(top_generator()->_state, PVGenerator::eDead);
    pv_settop(v, 0);
  }
}

TEST_F(GeneratorTest, GeneratorResumedByTheHostThenByAScriptReturnsToTheScript)
{
  // Once the host resumed it, the generator's frame must not end the loop of a script that
  // resumes it later: the script's own frame goes on and returns normally.
  run("function g() { yield 1; yield 2; yield 3 }\n"
      "::both <- function(gen) { local a = resume gen; local b = resume gen; return a + \",\" + b }\n"
      "return g()");
  ASSERT_EQ(pv_resume(v, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 1);
  pv_pop(v, 1);

  pv_pushroottable(v);
  pv_pushstring(v, "both", -1);
  ASSERT_EQ(pv_get(v, -2), PV_OK);
  pv_pushroottable(v);
  pv_push(v, 1);
  ASSERT_EQ(pv_call(v, 2, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(text_of(v, -1), "2,3");
  EXPECT_EQ(v->_callsstacksize, 0);
  pv_settop(v, 1);

  // And back to the host for the end.
  ASSERT_EQ(pv_resume(v, 1, 0), PV_OK);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  pv_pop(v, 1);
  EXPECT_EQ(top_generator()->_state, PVGenerator::eDead);
}

TEST_F(GeneratorTest, NativeResumesAGeneratorAndGetsWhatItYields)
{
  // A native called by the host resumes the generator; the yield comes back to the native,
  // which returns normally, and the generator stays suspended for the next resumer.
  run("function g() { local x = 5; yield x * 2; yield x * 3 }\nreturn g()");
  PVGenerator *g = top_generator();
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss,
                     [](PVVM *vm) -> PVInteger {
                       pv_push(vm, 2);
                       if (pv_resume(vm, 1, 0) != PV_OK)
                         return -1;
                       return 1;
                     },
                     0)));
  pv_pushroottable(v);
  pv_push(v, 1);
  ASSERT_EQ(pv_call(v, 2, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 10);
  pv_pop(v, 2);
  EXPECT_EQ(g->_state, PVGenerator::eSuspended);
  ASSERT_EQ(pv_resume(v, 1, 0), PV_OK);
  EXPECT_EQ(int_at(v, -1), 15);
}
} // namespace

namespace
{
TEST_F(GeneratorTest, YieldingAGeneratorThatIsNotRunningNamesItsRealState)
{
  run("function g() { yield 1 }\nreturn g()");
  PVGenerator *g = top_generator();
  PVInteger top = pv_gettop(v);
  struct Case
  {
    bool kill;
    const char *error;
  };
  for (const Case &c : {Case{false, "internal vm error, yielding a suspended generator"},
         Case{true, "internal vm error, yielding a dead generator"}})
  {
    SCOPED_TRACE(c.error);
    if (c.kill)
      g->Kill();
    EXPECT_FALSE(g->Yield(v, 1));
    EXPECT_EQ(last_error(v), c.error);
    EXPECT_EQ(g->_state, c.kill ? PVGenerator::eDead : PVGenerator::eSuspended);
    EXPECT_EQ(pv_gettop(v), top);
  }
}
} // namespace

namespace
{
std::vector<std::string> hook_events;

TEST_F(GeneratorTest, DebugHookSeesTheCreationAsACallAndEachResumeAsACallUntilItsYield)
{
  pv_enabledebuginfo(v, 1);
  const char *src = "function gen() {\n"
                    "  yield 1\n"
                    "  return 2\n"
                    "}\n"
                    "local g = gen()\n"
                    "local a = resume g\n"
                    "local b = resume g\n"
                    "return a + b\n";
  hook_events.clear();
  pv_setnativedebughook(v, [](PVVM *, PVInteger type, const char *, PVInteger line, const char *name) {
    if (type != 'l')
      hook_events.push_back(std::string(1, char(type)) + " " + (name ? name : "-") + ":" + std::to_string(line));
  });
  run(src);
  EXPECT_EQ(int_at(v, -1), 3);
  const std::vector<std::string> expected = {
    "c __main__:1",
    "c gen:2", // the call makes the generator: entered and left at once
    "r gen:2",
    "c gen:2", // first resume runs to the yield
    "r gen:2",
    "c gen:2", // second resume continues after it and returns
    "r gen:3",
    "r __main__:8",
  };
  EXPECT_EQ(hook_events, expected);
  pv_setnativedebughook(v, nullptr);
}
} // namespace

namespace
{
TEST_F(GeneratorTest, GeneratorYieldedOnOneThreadResumesOnAnother)
{
  // The saved frame is relative: a second thread with a deeper stack picks it up, trap and
  // captured locals included.
  run("function g() {\n"
      "  local n = 1\n"
      "  local f = function() { return n }\n"
      "  try { yield f(); n = 2; throw \"x\" } catch (e) { yield e + f() }\n"
      "}\n"
      "return g()");
  ASSERT_EQ(pv_resume(v, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 1);
  pv_pop(v, 1);

  HPIVONVM t = pv_newthread(v, 32);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 40; i++)
    pv_pushinteger(t, i);
  pv_move(t, v, 1);
  ASSERT_EQ(pv_resume(t, 1, 0), PV_OK) << last_error(t);
  // A yield closes the cells captured from the frame: f keeps the value n had at the yield.
  EXPECT_EQ(text_of(t, -1), "x1");
  EXPECT_EQ(int_at(t, 1), 0) << "the thread's own values stay";
  EXPECT_EQ(int_at(t, 40), 39);
  EXPECT_EQ(t->_netraps, 0);
  pv_pop(v, 1); // the thread
}
} // namespace

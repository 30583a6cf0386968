/*
 * Tests the host call API of the script VM through a fixture that compiles source text and calls
 * it with the root table as `this`. Most checks follow the stack: what pv_call leaves behind on
 * success and on failure, the last error text, and the VM state, which is 0 once a call has
 * finished and 2 while a script is suspended. The globals handled, compile_report, hook_events and
 * probe are filled by captureless callbacks and natives, because those cannot capture test locals,
 * and they are cleared before each check. The groups cover calls and errors, compilation, tail
 * calls, suspension, debug hooks, stack queries, memory helpers and the shared switches.
 */
#include "script_vm/pvApiCall.h"

#include "pvHostTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
class ApiCallTest : public HostVmTest
{
protected:
  // Installs f under name in the root table. It pushes the root table, the name and the closure,
  // gives the closure the name string as its _name (which frame reports then show), creates the
  // slot directly in the root table, and pops all three values.
  void set_native(const char *name, PVFUNCTION f)
  {
    pv_pushroottable(v);
    pv_pushstring(v, name, -1);
    PVNativeClosure *nc = PVNativeClosure::Create(v->_ss, f, 0);
    pv_pushobject(v, PVObjectPtr(nc));
    nc->_name = v->GetUp(-2);
    v->_roottable._unVal.pTable->NewSlot(v->GetUp(-2), v->GetUp(-1));
    pv_pop(v, 3);
  }

  // Compiles a script and pushes its closure.
  void compile(const char *src)
  {
    // ASSERT_EQ returns only from this helper, so the caller goes on after a failed compile. The
    // last argument is the raise flag.
    ASSERT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "test", 1), PV_OK) << last_error(v);
  }

  // Compiles and calls a script with the root table as `this`; the closure is popped and the
  // result (when the call succeeds) stays on the top.
  PVRESULT run(const char *src)
  {
    compile(src);
    pv_pushroottable(v);
    // On success the stack is closure then result, so -2 removes the closure. On failure no result
    // is pushed and the closure is at -1.
    PVRESULT r = pv_call(v, 1, 1, 1);
    pv_remove(v, r == PV_OK ? -2 : -1);
    return r;
  }
};

// Calls ------------------------------------------------------------------------------------

TEST_F(ApiCallTest, CallLeavesTheClosureAndPushesTheResultOnlyWhenAsked)
{
  struct Case
  {
    const char *src;
    PVBool retval;
    PVObjectType result; // OT_NULL also for "nothing pushed"
    PVInteger value;
  };
  const Case cases[] = {
    {"return 5", 1, OT_INTEGER, 5},
    {"return 5", 0, OT_NULL, 0},
    {"local a = 1", 1, OT_NULL, 0}, // a function that returns nothing gives null
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.src);
    pv_settop(v, 0);
    compile(c.src);
    pv_pushroottable(v);
    ASSERT_EQ(pv_call(v, 1, c.retval, 0), PV_OK) << last_error(v);
    ASSERT_EQ(pv_gettop(v), c.retval ? 2 : 1) << "closure (and result) stay; `this` is popped";
    EXPECT_EQ(pv_gettype(v, 1), OT_CLOSURE);
    if (c.retval)
    {
      EXPECT_EQ(pv_gettype(v, -1), c.result);
      if (c.result == OT_INTEGER)
      {
        EXPECT_EQ(int_at(v, -1), c.value);
      }
    }
  }
}

TEST_F(ApiCallTest, CallPassesArgumentsToScriptAndNativeFunctions)
{
  ASSERT_EQ(run("return function(a, b) { return a * 10 + b }"), PV_OK);
  pv_pushroottable(v);
  pv_pushinteger(v, 4);
  pv_pushinteger(v, 2);
  ASSERT_EQ(pv_call(v, 3, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 42);
  pv_settop(v, 0);

  // The native's frame holds `this` and both arguments, so gettop is 3 and index 3 is the last
  // argument: 3 * 100 + 7 = 307.
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss,
                     [](PVVM *vm) -> PVInteger {
                       pv_pushinteger(vm, pv_gettop(vm) * 100 + int_at(vm, 3));
                       return 1;
                     },
                     0)));
  pv_pushroottable(v);
  pv_pushinteger(v, 1);
  pv_pushinteger(v, 7);
  ASSERT_EQ(pv_call(v, 3, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 307) << "three values in the native's frame, argument 2 is 7";
  // The closure stays below the result.
  EXPECT_EQ(pv_gettop(v), 2);
}

// Errors reaching the host, with and without the raise flag; the handler sees the same text.
std::vector<std::string> handled;

TEST_F(ApiCallTest, RunTimeErrorsReachTheHostAndTheHandlerOnlyWithTheRaiseFlag)
{
  handled.clear();
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss,
                     [](PVVM *vm) -> PVInteger {
                       handled.push_back(pv_gettype(vm, 2) == OT_STRING ? text_of(vm, 2) : "<other>");
                       return 0;
                     },
                     0)));
  // pv_seterrorhandler takes the closure off the stack, as the next check shows.
  pv_seterrorhandler(v);
  ASSERT_EQ(pv_gettop(v), 0);
  EXPECT_EQ(pv_geterrorhandler(v)._type, OT_NATIVECLOSURE);

  struct Case
  {
    const char *src;
    const char *error;
  };
  const Case cases[] = {
    {"local t = {}\nreturn t.missing", "the index 'missing' does not exist"},
    {"throw \"boom\"", "boom"},
    {"local f = 3\nreturn f()", "attempt to call 'integer'"},
    {"return 1 < {}", "comparison between '1' and 'table'"},
  };
  // Each error runs first without and then with the raise flag. The last error is set either way,
  // but the handler runs only when raise is 1.
  for (PVBool raise : {PVBool(0), PVBool(1)})
    for (const Case &c : cases)
    {
      SCOPED_TRACE(c.src);
      handled.clear();
      compile(c.src);
      pv_pushroottable(v);
      ASSERT_EQ(pv_call(v, 1, 1, raise), PV_ERROR);
      EXPECT_EQ(pv_gettop(v), 1) << "params popped, closure kept, no result";
      EXPECT_EQ(last_error(v), c.error);
      if (raise)
      {
        EXPECT_EQ(handled, std::vector<std::string>{c.error});
      }
      else
      {
        EXPECT_TRUE(handled.empty());
      }
      // The failed call leaves no frame on the call stack.
      EXPECT_EQ(pv_getvmstate(v), 0);
      pv_settop(v, 0);
    }

  // Calling a value that cannot be called fails before any frame exists.
  pv_pushinteger(v, 3);
  pv_pushroottable(v);
  pv_pushinteger(v, 1);
  // The integer 3 is the callee, with the root table and 1 as its two parameters.
  ASSERT_EQ(pv_call(v, 2, 1, 0), PV_ERROR);
  EXPECT_EQ(last_error(v), "attempt to call 'integer'");
  EXPECT_EQ(pv_gettop(v), 1);
  pv_settop(v, 0);

  // With the notify-all switch the handler also sees errors that a script catches.
  handled.clear();
  ASSERT_EQ(run("try { throw \"caught\" } catch (e) { return 1 }"), PV_OK);
  EXPECT_TRUE(handled.empty());
  // The switch makes the handler run for an error that the script catches itself.
  pv_notifyallexceptions(v, 1);
  ASSERT_EQ(run("try { throw \"caught\" } catch (e) { return 1 }"), PV_OK);
  EXPECT_EQ(handled, std::vector<std::string>{"caught"});
  pv_notifyallexceptions(v, 0);
  pv_settop(v, 0);

  // A thrown value that is not a string reaches the host unchanged.
  handled.clear();
  // run keeps the failed closure on the stack; the last error is the thrown table itself, so the
  // handler's string check records "<other>".
  ASSERT_EQ(run("throw {code = 7}"), PV_ERROR);
  pv_getlasterror(v);
  EXPECT_EQ(pv_gettype(v, -1), OT_TABLE);
  EXPECT_EQ(handled, std::vector<std::string>{"<other>"});
  // After reset, the last error reads back as null.
  pv_reseterror(v);
  pv_getlasterror(v);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
}

TEST_F(ApiCallTest, NativesRaiseThroughThrowErrorAndThrowObject)
{
  // The native returns whatever pv_throwerror gives back, which raises the error. pv_throwobject
  // raises the value on top of the stack, so the script catches 99 and returns 100.
  set_native("fail_text", [](PVVM *vm) -> PVInteger { return pv_throwerror(vm, "native said no"); });
  set_native("fail_value", [](PVVM *vm) -> PVInteger {
    pv_pushinteger(vm, 99);
    return pv_throwobject(vm);
  });
  ASSERT_EQ(run("return fail_text()"), PV_ERROR);
  EXPECT_EQ(last_error(v), "native said no");
  ASSERT_EQ(run("try { fail_value() } catch (e) { return e + 1 }"), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 100);
}

TEST_F(ApiCallTest, HandlersAndHooksIgnoreValuesOfOtherTypes)
{
  // Both setters are given an integer, which they leave on the stack without installing it.
  for (auto set : {pv_seterrorhandler, pv_setdebughook})
  {
    pv_pushinteger(v, 3);
    set(v);
    ASSERT_EQ(pv_gettop(v), 1) << "the integer stays";
    EXPECT_EQ(int_at(v, -1), 3);
    pv_pop(v, 1);
  }
  EXPECT_EQ(pv_geterrorhandler(v)._type, OT_NULL);
  EXPECT_FALSE(v->_debughook);

  pv_pushinteger(v, 3);
  // Resuming something that is not a generator fails and leaves the integer in place.
  EXPECT_EQ(pv_resume(v, 1, 0), PV_ERROR);
  EXPECT_EQ(last_error(v), "only generators can be resumed");
  EXPECT_EQ(pv_gettop(v), 1);
}

// Compilation ------------------------------------------------------------------------------

struct CompileReport
{
  std::string desc, source;
  PVInteger line = 0, column = 0;
  int calls = 0;
} compile_report;

TEST_F(ApiCallTest, CompileErrorsReachTheHostAndTheCallbackOnlyWithTheRaiseFlag)
{
  // The callback counts its calls so that the test can tell whether it ran under each flag.
  pv_setcompilererrorhandler(v, [](PVVM *, const char *desc, const char *src, PVInteger line, PVInteger col) {
    compile_report = {desc, src, line, col, compile_report.calls + 1};
  });
  EXPECT_NE(pv_getcompilererrorhandler(v), nullptr);
  const char *src = "local a = 1\nlocal b = (a +\n";
  for (PVBool raise : {PVBool(0), PVBool(1)})
  {
    compile_report = {};
    // With either flag the compile pushes nothing and sets the last error; the callback runs only
    // when raise is 1.
    ASSERT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "broken.nut", raise), PV_ERROR);
    EXPECT_EQ(pv_gettop(v), 0) << "nothing pushed";
    EXPECT_EQ(last_error(v), "expression expected");
    EXPECT_EQ(compile_report.calls, raise ? 1 : 0);
  }
  EXPECT_EQ(compile_report.desc, "expression expected");
  EXPECT_EQ(compile_report.source, "broken.nut");
  EXPECT_EQ(compile_report.line, 3);
}

TEST_F(ApiCallTest, CompileBufferStopsAtTheSizeOrTheFirstZeroByte)
{
  // sizeof counts the terminator, so sizeof - 1 passes every byte, including the broken text after
  // the embedded zero; compiling stops at the zero and never reads that text.
  const char text[] = "return 21 * 2\0this is no script (";
  ASSERT_EQ(pv_compilebuffer(v, text, PVInteger(sizeof(text) - 1), "z", 0), PV_OK) << last_error(v);
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 1, 0), PV_OK);
  EXPECT_EQ(int_at(v, -1), 42);
  pv_settop(v, 0);
  // Only the first bytes: "return 2".
  ASSERT_EQ(pv_compilebuffer(v, text, 8, "z", 0), PV_OK) << last_error(v);
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 1, 0), PV_OK);
  EXPECT_EQ(int_at(v, -1), 2);
}

TEST_F(ApiCallTest, CompileTimeBindingsResolveNamesWhileCompiling)
{
  pv_newtable(v);
  pv_pushstring(v, "LIMIT", -1);
  pv_pushinteger(v, 7);
  // pv_newslot on the table at -3 pops the key and the value and leaves the table on top.
  ASSERT_EQ(pv_newslot(v, -3, 0), PV_OK);
  HPVOBJECT bindings;
  pv_getstackobj(v, -1, &bindings);
  const char *src = "return LIMIT * 6";
  // The table gives LIMIT its value while compiling, so the compiled code does not look it up in
  // the root table.
  ASSERT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "b", 0, &bindings), PV_OK) << last_error(v);
  pv_remove(v, -2); // the bindings are no longer needed once compiled
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 42);
  pv_settop(v, 0);
  // Without them the name is looked up in the root table at run time, where it is missing.
  ASSERT_EQ(run(src), PV_ERROR);
  EXPECT_EQ(last_error(v), "the index 'LIMIT' does not exist");
}

TEST_F(ApiCallTest, CompiledClosureSeesTheRootTableOfItsThread)
{
  ASSERT_EQ(run("::answer <- 40\nreturn ::answer + 2"), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 42);
  pv_pushroottable(v);
  pv_pushstring(v, "answer", -1);
  PVObjectPtr got;
  // Reading the slot directly shows that ::answer went into the root table of the thread that ran
  // the script.
  ASSERT_TRUE(v->Get(v->GetUp(-2), v->GetUp(-1), got, 0, -1));
  EXPECT_EQ(got._unVal.nInteger, 40);
}

// Tail calls from natives ------------------------------------------------------------------

// tc(fn, x): tail-calls fn with `this` and x.
PVInteger tailcaller(PVVM *vm)
{
  // The native's stack is 1 `this`, 2 fn, 3 x. It pushes fn, then `this`, then x, and asks for a
  // tail call with the two values above fn.
  pv_push(vm, 2);
  pv_push(vm, 1);
  pv_push(vm, 3);
  return pv_tailcall(vm, 2);
}

// Answers the tail-call marker even when the request was refused.
PVInteger stubborn_tailcaller(PVVM *vm)
{
  pv_push(vm, 2);
  pv_push(vm, 1);
  pv_push(vm, 3);
  // The refused request is ignored and the marker is returned anyway.
  pv_tailcall(vm, 2);
  return PV_TAILCALL_FLAG;
}

TEST_F(ApiCallTest, TailCallFromANativeRunsTheClosureInItsPlace)
{
  set_native("tc", tailcaller);
  ASSERT_EQ(run("return tc(function(x) { return x + 1 }, 41)"), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 42);
  pv_settop(v, 0);
  // An integer in the callee position is refused as a tail-call target.
  ASSERT_EQ(run("return tc(7, 1)"), PV_ERROR);
  EXPECT_EQ(last_error(v), "only closure can be tail called");
}

TEST_F(ApiCallTest, TailCallUnderAHostCallIsAnErrorAndNeverLeavesAFrameBehind)
{
  // Both natives are called straight from pv_call with no script frame between, so the tail call
  // fails whichever value the native returns.
  for (PVFUNCTION f : {tailcaller, stubborn_tailcaller})
  {
    pv_settop(v, 0);
    pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss, f, 0)));
    pv_pushroottable(v);
    // run leaves the script function on top, so the native is called with root, that function and
    // 1 as its three parameters.
    ASSERT_EQ(run("return function(x) { return x + 1 }"), PV_OK);
    pv_pushinteger(v, 1);
    ASSERT_EQ(pv_call(v, 3, 1, 0), PV_ERROR);
    EXPECT_EQ(last_error(v), "root calls cannot invoke tailcalls");
    EXPECT_EQ(pv_getvmstate(v), 0) << "no frame is left on the call stack";
    EXPECT_EQ(pv_gettop(v), 1);
  }
  // A native that answers the marker without asking for a tail call fails inside a script too.
  set_native("fake", [](PVVM *) -> PVInteger { return PV_TAILCALL_FLAG; });
  // The script catches the error, so run succeeds and returns its text.
  ASSERT_EQ(run("try { fake() } catch (e) { return e }"), PV_OK) << last_error(v);
  EXPECT_EQ(text_of(v, -1), "only closure can be tail called");
}

// Suspend and wake-up ----------------------------------------------------------------------

TEST_F(ApiCallTest, SuspendedScriptWakesUpWithAValueOrAnError)
{
  set_native("suspend", [](PVVM *vm) -> PVInteger { return pv_suspendvm(vm); });
  // A wake-up with nothing suspended fails.
  EXPECT_EQ(pv_wakeupvm(v, 0, 0, 0, 0), PV_ERROR);
  EXPECT_EQ(last_error(v), "cannot resume a vm that is not running any code");

  compile("local r = suspend()\nreturn r * 2");
  pv_pushroottable(v);
  // pv_call returns PV_OK although the script has not finished; state 2 marks it as suspended.
  ASSERT_EQ(pv_call(v, 1, 0, 0), PV_OK) << last_error(v);
  EXPECT_EQ(pv_getvmstate(v), 2);
  EXPECT_EQ(pv_suspendvm(v), PV_ERROR);
  EXPECT_EQ(last_error(v), "cannot suspend an already suspended vm");
  EXPECT_EQ(pv_getvmstate(v), 2) << "the refused suspension leaves the suspended script alone";
  pv_pushinteger(v, 21);
  // 21 becomes the value of suspend() inside the script, which then finishes and leaves 21 * 2 =
  // 42 on the stack.
  ASSERT_EQ(pv_wakeupvm(v, 1, 1, 0, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 42);
  EXPECT_EQ(pv_getvmstate(v), 0);
  pv_settop(v, 0);

  // Woken in throw mode: the last error is raised where the script suspended.
  compile("try { suspend() } catch (e) { return \"caught \" + e }");
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 0, 0), PV_OK) << last_error(v);
  ASSERT_EQ(pv_getvmstate(v), 2);
  // This sets the last error; the wake-up with its last argument set to 1 raises it where the
  // script suspended, inside the try.
  pv_throwerror(v, "wake-up failed");
  ASSERT_EQ(pv_wakeupvm(v, 0, 1, 0, 1), PV_OK) << last_error(v);
  EXPECT_EQ(text_of(v, -1), "caught wake-up failed");
  EXPECT_EQ(pv_getvmstate(v), 0);
  pv_settop(v, 0);

  // Called straight from the host there is no script to suspend.
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss, [](PVVM *vm) -> PVInteger { return pv_suspendvm(vm); }, 0)));
  pv_pushroottable(v);
  // With no script frame under the native, suspension is refused and the state stays 0.
  ASSERT_EQ(pv_call(v, 1, 0, 0), PV_ERROR);
  EXPECT_EQ(last_error(v), "cannot suspend through native calls/metamethods");
  EXPECT_EQ(pv_getvmstate(v), 0);
}

// Debug hooks ------------------------------------------------------------------------------

std::vector<std::string> hook_events;

TEST_F(ApiCallTest, DebugHooksReportCallsLinesReturnsAndErrorsInOrder)
{
  // The hooks report names, sources and lines only when debug info is on.
  pv_enabledebuginfo(v, 1);
  const char *src = "function twice(x) {\n"
                    "  return x * 2\n"
                    "}\n"
                    "local r = twice(4)\n"
                    "return r\n";
  hook_events.clear();
  // type is a character code; the expected list shows c for a call, l for a line and r for a
  // return.
  pv_setnativedebughook(v, [](PVVM *, PVInteger type, const char *source, PVInteger line, const char *name) {
    hook_events.push_back(std::string(1, char(type)) + " " + (name ? name : "-") + " " + (source ? source : "-") +
      ":" + std::to_string(line));
  });
  ASSERT_EQ(run(src), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 8);
  const std::vector<std::string> expected = {
    "c __main__ test:1",
    "l __main__ test:1",
    "l __main__ test:4",
    "c twice test:2", // entry reports the line of the first instruction
    "l twice test:2",
    "r twice test:2",
    "l __main__ test:5",
    "r __main__ test:5",
  };
  EXPECT_EQ(hook_events, expected);

  // The closure hook replaces the native one and sees the same events.
  pv_settop(v, 0);
  std::vector<std::string> native_events = hook_events;
  hook_events.clear();
  // The closure hook receives `this`, the event code, the source, the line and the function name
  // as its five stack values.
  pv_pushobject(v, PVObjectPtr(PVNativeClosure::Create(v->_ss,
                     [](PVVM *vm) -> PVInteger {
                       // this, event, source, line, name
                       std::string name = pv_gettype(vm, 5) == OT_STRING ? text_of(vm, 5) : "-";
                       hook_events.push_back(std::string(1, char(int_at(vm, 2))) + " " + name + " " +
                         text_of(vm, 3) + ":" + std::to_string(int_at(vm, 4)));
                       return 0;
                     },
                     0)));
  // pv_setdebughook takes the closure from the top of the stack and clears the native hook.
  pv_setdebughook(v);
  EXPECT_EQ(v->_debughook_native, nullptr);
  ASSERT_EQ(run(src), PV_OK) << last_error(v);
  EXPECT_EQ(hook_events, native_events);

  // A native hook sees an error as 'e' with the error text (empty for a non-string value).
  pv_settop(v, 0);
  hook_events.clear();
  pv_setnativedebughook(v, [](PVVM *, PVInteger type, const char *, PVInteger line, const char *name) {
    if (type == 'e')
      hook_events.push_back(std::string(name) + "@" + std::to_string(line));
  });
  ASSERT_EQ(run("local a = 1\nthrow \"bad\""), PV_ERROR);
  ASSERT_EQ(run("throw 5"), PV_ERROR);
  // For an 'e' event the name argument carries the error text, so throw 5 gives an empty name:
  // "@1".
  EXPECT_EQ(hook_events, (std::vector<std::string>{"bad@2", "@1"}));

  pv_setnativedebughook(v, nullptr);
  // Setting a null native hook leaves no hook at all.
  EXPECT_FALSE(v->_debughook);
}

// Call-stack queries -----------------------------------------------------------------------

struct Probe
{
  std::vector<std::string> frames, locals;
  PVFunctionInfo fi{};
  PVRESULT fi_native = PV_OK;
  int callee_type = -1;
} probe;

TEST_F(ApiCallTest, CallStackQueriesDescribeFramesOuterVariablesAndLocals)
{
  pv_enabledebuginfo(v, 1);
  set_native("probe", [](PVVM *vm) -> PVInteger {
    PVStackInfos si;
    // Level 0 is the innermost frame, the native itself; the loop stops when pv_stackinfos no
    // longer returns 0.
    for (PVInteger level = 0; pv_stackinfos(vm, level, &si) == 0; level++)
      probe.frames.push_back(std::string(si.funcname ? si.funcname : "-") + " " + (si.source ? si.source : "-") +
        ":" + std::to_string(si.line));
    const char *name;
    // Each found local's value is pushed and then popped after it is read. Level 1 is inner, and
    // its list starts with the captured outer variable.
    for (PVInteger i = 0; (name = pv_getlocal(vm, 1, i)) != nullptr; i++)
    {
      PVObjectPtr val = vm->GetUp(-1);
      probe.locals.push_back(std::string(name) + "=" + (val._type == OT_INTEGER ? std::to_string(val._unVal.nInteger) : GetTypeName(val)));
      pv_pop(vm, 1);
    }
    EXPECT_EQ(pv_getlocal(vm, 0, 0), nullptr) << "a native frame has no locals";
    EXPECT_EQ(pv_getlocal(vm, 99, 0), nullptr);
    // Level 0 is the native, so this call fails; level 1 fills fi with the data of inner.
    probe.fi_native = pv_getfunctioninfo(vm, 0, &probe.fi);
    EXPECT_EQ(pv_getfunctioninfo(vm, 1, &probe.fi), PV_OK);
    EXPECT_EQ(pv_getcallee(vm), PV_OK);
    probe.callee_type = int(pv_gettype(vm, -1));
    pv_pop(vm, 1);
    return 0;
  });
  const char *src = "local captured = 5\n"
                    "function inner(a) {\n"
                    "  local b = a + captured\n"
                    "  probe()\n"
                    "  return b\n"
                    "}\n"
                    "return inner(10)\n";
  ASSERT_EQ(run(src), PV_OK) << last_error(v);
  EXPECT_EQ(probe.frames, (std::vector<std::string>{"probe NATIVE:-1", "inner test:4", "__main__ test:7"}));
  // The captured variable comes first, then b, a and `this`.
  EXPECT_EQ(probe.locals, (std::vector<std::string>{"captured=5", "b=15", "a=10", "this=table"}));
  EXPECT_EQ(probe.fi_native, PV_ERROR);
  EXPECT_EQ(std::string(probe.fi.name), "inner");
  EXPECT_EQ(std::string(probe.fi.source), "test");
  EXPECT_EQ(probe.fi.line, 3) << "the first line record is the body's first statement";
  EXPECT_EQ(probe.callee_type, int(OT_CLOSURE));

  // From the host there is no calling closure and no frame.
  EXPECT_EQ(pv_getcallee(v), PV_ERROR);
  EXPECT_EQ(last_error(v), "no closure in the calls stack");
  PVStackInfos si;
  EXPECT_EQ(pv_stackinfos(v, 0, &si), -1);
  EXPECT_EQ(pv_getfunctioninfo(v, 0, &probe.fi), PV_ERROR);
  EXPECT_EQ(last_error(v), "the object is not a closure");
}

TEST_F(ApiCallTest, SourceNameTextOutlivesTheThreadThatCompiled)
{
  // A function compiled on a worker thread is kept after the thread is gone; its source
  // name must still be readable by the stack queries and the debug hook.
  static std::vector<std::string> hook_sources;
  static std::string stack_source;
  hook_sources.clear();
  stack_source.clear();
  pv_enabledebuginfo(v, 1);
  set_native("probe", [](PVVM *vm) -> PVInteger {
    PVStackInfos si;
    EXPECT_EQ(pv_stackinfos(vm, 1, &si), 0);
    stack_source = si.source ? si.source : "<null>";
    return 0;
  });
  PVObjectPtr kept;
  {
    // The worker thread of v is compiled on and then dropped inside this block.
    PVVM *t = pv_newthread(v, 16);
    ASSERT_NE(t, nullptr);
    // The name is built in a buffer that is gone before the function runs.
    std::string name = std::string("worker") + "_script.nut";
    const char *src = "function work() { probe(); return 7 }\nreturn work\n";
    ASSERT_EQ(pv_compilebuffer(t, src, PVInteger(strlen(src)), name.c_str(), 1, nullptr), PV_OK);
    // kept holds the compiled main function, so it stays alive after the thread that compiled it
    // is gone.
    kept = t->GetUp(-1);
    pv_pop(t, 1);
    pv_pop(v, 1); // the thread handle: the thread is destroyed here
  }
  pv_setnativedebughook(v, [](PVVM *, int64_t type, const char *source, int64_t, const char *) {
    if (type == 'c' || type == 'l')
      hook_sources.push_back(source ? source : "<null>");
  });
  // Run the main function on the root thread: it answers `work`, which is then called.
  pv_pushobject(v, kept);
  pv_pushroottable(v);
  // The first call returns work and the second calls it with the root table as `this`. The stack
  // ends as main, work, 7, which pv_pop(v, 3) clears.
  ASSERT_EQ(pv_call(v, 1, 1, 1), PV_OK) << last_error(v);
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 1, 1), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 7);
  pv_setnativedebughook(v, nullptr);
  pv_pop(v, 3);
  EXPECT_EQ(stack_source, "worker_script.nut");
  ASSERT_FALSE(hook_sources.empty());
  for (const std::string &s : hook_sources)
    EXPECT_EQ(s, "worker_script.nut");
}

// Memory, switches and the variable-trace answer --------------------------------------------

TEST_F(ApiCallTest, ScratchPadGrowsAndKeepsItsBufferForSmallerRequests)
{
  char *p = pv_getscratchpad(v, 1000);
  ASSERT_NE(p, nullptr);
  memset(p, 'x', 1000);
  // A request of 0, or smaller than the current size, gives back the same buffer.
  EXPECT_EQ(pv_getscratchpad(v, 0), p);
  EXPECT_EQ(pv_getscratchpad(v, 900), p);

  // The VM's allocation context serves the host's own blocks, and realloc keeps their contents.
  PVAllocContext *ctx = pv_getallocctx(v);
  char *b = static_cast<char *>(pv_malloc(ctx, 10));
  memcpy(b, "123456789", 10);
  b = static_cast<char *>(pv_realloc(ctx, b, 10, 100));
  EXPECT_STREQ(b, "123456789");
  pv_free(ctx, b, 100);
}

TEST_F(ApiCallTest, TraceVarWritesItsNoticeCutToTheBuffer)
{
  char buf[10];
  memset(buf, '#', sizeof(buf));
  // With 10 bytes the notice is cut to 9 characters plus the terminator, and the call returns 0.
  EXPECT_EQ(pv_tracevar(v, nullptr, nullptr, buf, 10), 0);
  EXPECT_STREQ(buf, "vartrace ");
  char one = '#';
  pv_tracevar(v, nullptr, nullptr, &one, 0);
  EXPECT_EQ(one, '#') << "a size of 0 writes nothing";
  char big[128];
  pv_tracevar(v, nullptr, nullptr, big, sizeof(big));
  EXPECT_STREQ(big, "vartrace is disabled - use build with PV_VAR_TRACE_ENABLED=1 option set");
}

// Two separate functions let each getter be checked against its own setter.
void print_stub(PVVM *, const char *, ...) {}
void error_stub(PVVM *, const char *, ...) {}

TEST_F(ApiCallTest, OutputFunctionsAndSwitchesAreStoredInTheSharedState)
{
  PVPRINTFUNCTION p = print_stub;
  PVPRINTFUNCTION e = error_stub;
  pv_setprintfunc(v, p, e);
  EXPECT_EQ(pv_getprintfunc(v), p);
  EXPECT_EQ(pv_geterrorfunc(v), e);
  // A new thread of v shares the same state, so it sees the same output functions.
  PVVM *t = pv_newthread(v, 16);
  EXPECT_EQ(pv_getprintfunc(t), p) << "threads share them";
  pv_enabledebuginfo(t, 1);
  pv_notifyallexceptions(t, 1);
  pv_enablelineinfoinexpressions(t, 1);
  pv_setfourthswitch(t, 1);
  // The switches set through the thread show up in v's shared state.
  EXPECT_TRUE(v->_ss->_debuginfo && v->_ss->_notifyallexceptions && v->_ss->_lineInfoInExpressions && v->_ss->_fourthSwitch);
}
} // namespace

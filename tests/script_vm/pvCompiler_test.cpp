/*
 * Tests the script compiler by compiling sources with a fixture that sends compile errors to
 * capture_error. It checks reported messages, source name, line and column, the language flags
 * kept per prototype, the locals limit, evaluated results, instruction shapes, nesting bounds and
 * failures inside nested functions. SetUp installs the handler and clears the shared `reported`
 * record. `compile` names every buffer "test.nut", and `run` turns a compiled prototype into a
 * closure, runs it and converts its result to text. Because `reported` is global, tests that
 * compile more than once reset it before each compile so that `calls` counts only that compile.
 */
#include "pvTestAsm.h"
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvBaseLib.h"
#include "script_vm/pvCompiler.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Holds what the last compiler error callback received. `calls` counts the reports, so a test can
// require exactly one report per failed compile.
struct Reported
{
  std::string message, source;
  int64_t line = 0, column = 0;
  int calls = 0;
};
// This is a single global because the error handler is a plain function pointer with no user data.
// Each report overwrites the previous fields.
Reported reported;

// Copies each argument into `reported` and bumps the call count. Only the most recent report's
// text and position survive.
void capture_error(PVVM *, const char *desc, const char *source, int64_t line, int64_t column)
{
  reported.message = desc;
  reported.source = source;
  reported.line = line;
  reported.column = column;
  reported.calls++;
}

class CompilerTest : public VmInternalsTest
{
protected:
  void SetUp() override
  {
    VmInternalsTest::SetUp();
    // If the base setup failed fatally, `v` may be unusable, so the handler is not installed.
    if (HasFatalFailure())
      return;
    v->_ss->_compilererrorhandler = capture_error;
    // Cleared so that reports from an earlier test cannot leak into this one.
    reported = Reported();
  }
  // With `raise` false the error callback is not invoked, though the last error is still set, as
  // the first test checks at its end.
  bool compile(const std::string &src, PVObjectPtr &proto, bool raise = true)
  {
    return pv_compile_buffer(v, src.data(), int64_t(src.size()), "test.nut", proto, raise);
  }
  // Compiles and runs; answers what print wrote.
  std::string run(const std::string &src)
  {
    PVObjectPtr proto, res;
    EXPECT_TRUE(compile(src, proto)) << reported.message;
    // A failed compile leaves no function prototype, so an empty string is returned instead of
    // building a closure from a bad value. The EXPECT above already records the failure.
    if (proto._type != OT_FUNCPROTO)
      return "";
    // The closure is created over a weak reference to the VM's root table, taken from the state's
    // allocation context.
    PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
    PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root));
    EXPECT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
    PVObjectPtr s;
    // Converts any result to a string object, for example integer 7 to "7", so every case compares
    // text.
    v->ToString(res, s);
    return s._unVal.pString->_val;
  }
};

TEST_F(CompilerTest, CompileErrorsGiveMessageLineAndColumn)
{
  struct Case
  {
    const char *src;
    const char *message;
    int64_t line, column;
  } cases[] = {
    {"a = 1 b = 2", "end of statement expected (; or lf)", 1, 7},
    {"if (a = b) x()", "'=' inside 'if' is forbidden", 1, 10},
    {"if ((a = b)) x()", "'=' inside 'if' is forbidden", 1, 11},
    {"switch (a = 1) {}", "'=' inside switch is forbidden", 1, 14},
    {"while (a = 1) {}", "'=' inside loop condition is forbidden", 1, 13},
    {"f(a = 1)", "'=' inside function argument is forbidden", 1, 8},
    {"f(a,)", "expression expected, found ')'", 1, 5},
    {"break", "'break' has to be in a loop block", 1, 5},
    {"\ncontinue", "'continue' has to be in a loop block", 2, 9},
    {"local x = 1; local x = 2", "Local variable name 'x' conflicts with existing local variable", 1, 22},
    {"1 = 2", "can't assign expression", 1, 3},
    {"local x; x <- 1", "can't 'create' a local slot", 1, 15},
    {"base = 1", "'base' cannot be modified", 1, 6},
    {"(1)++", "can't '++' or '--' an expression", 1, 5},
    {"local q; delete q", "cannot delete an (outer) local", 1, 17},
    {"delete 1", "can't delete an expression", 1, 8},
    {"a\n[1]", "cannot brake deref/or comma needed after [exp]=exp slot declaration", 2, 2},
    {"x = )", "expression expected", 1, 5},
    {"a not b", "'in' expected ", 1, 7},
    {"rawcall(f)", "rawcall requires at least 2 parameters (callee and this)", 1, 10},
    {"local t = {a = 1, a = 2}", "duplicate key 'a'", 1, 21},
    {"local t = {[1] = 1, [1] = 2}", "duplicate key", 1, 23},
    {"local t = {y}", "Invalid slot initializer 'y' - no such variable/constant or incorrect expression", 1, 13},
    {"const N = null", "scalar expected : integer, float, or string", 1, 14},
    {"const N = -\"s\"", "scalar expected : integer, float", 1, 14},
    {"function f(a = 1, b) {}", "expected '='", 1, 20},
    {"function f(a = 1, ...) {}", "function with default parameters cannot have variable number of parameters", 1, 21},
    {"function f(a b) {}", "expected ')' or ','", 1, 14},
    {"enum E { A } local x = E.C", "invalid constant [C in E]", 1, 26},
    {"global local x", "global can be applied to const and enum only", 1, 12},
    {"@@\"one\"\n@@\"two\"", "function already has a docstring", 2, 8},
    {"foreach (x in [1] {}", "expected ')'", 1, 19},
    {"local function f() { local f = 1 }", "Local variable name 'f' conflicts with function name", 1, 30},
    {"#explicit-this\nreturn zz", "Unknown variable [zz]", 2, 10},
    {"#no-func-decl-sugar\nfunction f() {}", "Syntactic sugar for declaring functions as fields is disabled", 2, 9},
    {"{", "expression expected", 1, 1},
    {"a | b = 0", "can't assign expression", 1, 7},
    {"a + b.c = 0", "can't assign expression", 1, 9},
    {"local x = 1; function f() { return 1 | x = 5 }", "can't assign expression", 1, 42},
    {"local x = 1; function f() { return 0 || x = 5 }", "can't assign expression", 1, 43},
    {"local x = 1; function f() { return -x = 5 }", "can't assign expression", 1, 39},
    {"f-- = x", "can't assign expression", 1, 5},
    {"local x = 1; x++ = 2", "can't assign expression", 1, 18},
  };
  for (const Case &c : cases)
  {
    // Reset per case so the check of exactly one call applies to this source alone.
    reported = Reported();
    PVObjectPtr proto;
    EXPECT_FALSE(compile(c.src, proto)) << c.src;
    // A failed compile must leave the output prototype null, not a partly built function.
    EXPECT_EQ(proto._type, OT_NULL) << c.src;
    EXPECT_EQ(reported.calls, 1) << c.src;
    EXPECT_EQ(reported.message, c.message) << c.src;
    EXPECT_EQ(reported.source, "test.nut");
    EXPECT_EQ(reported.line, c.line) << c.src;
    EXPECT_EQ(reported.column, c.column) << c.src;
    // The text reported through the callback must also be stored as the VM's last error.
    EXPECT_EQ(last_error(v), c.message) << c.src;
  }
  // Without the raise flag the callback stays silent; the last error is still set.
  reported = Reported();
  PVObjectPtr proto;
  EXPECT_FALSE(compile("break", proto, false));
  EXPECT_EQ(reported.calls, 0);
  EXPECT_EQ(last_error(v), "'break' has to be in a loop block");
}

// Each prototype carries the flags in force while its function was compiled: the flags of the
// enclosing function when it started, changed by directives inside its body; directives after
// its body go to the enclosing function only.
TEST_F(CompilerTest, PrototypesKeepTheFlagsOfTheirOwnCompilation)
{
  struct Case
  {
    const char *src;
    uint64_t main;
    std::vector<uint64_t> nested; // the main function's nested prototypes, in order
  };
  // For example, "#strict-bool\nlocal f = function() {}\n#relaxed-bool" gives the nested function
  // LF_STRICT_BOOL, the flag in force when it began. The main function ends at 0 because the later
  // directive turns the flag off again.
  const Case cases[] = {
    {"local f = function() {}\n#strict-bool", LF_STRICT_BOOL, {0}},
    {"local f = function() {} #strict-bool #no-plus-concat\n", LF_STRICT_BOOL | LF_NO_PLUS_CONCAT, {0}},
    {"local f = @() 1\n#strict-bool", LF_STRICT_BOOL, {0}},
    {"#strict-bool\nlocal f = function() {}\n#relaxed-bool", 0, {LF_STRICT_BOOL}},
    {"local f = function() {\n#no-plus-concat\n}\n#strict-bool", LF_STRICT_BOOL, {LF_NO_PLUS_CONCAT}},
    {"local f = function() {}\n#strict-bool\nlocal g = function() {}", LF_STRICT_BOOL, {0, LF_STRICT_BOOL}},
    {"local c = class { function m() {} #strict-bool\n function n() {} }", LF_STRICT_BOOL, {0, LF_STRICT_BOOL}},
    {"local f = function() { #strict-bool\n }", 0, {LF_STRICT_BOOL}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.src);
    PVObjectPtr proto;
    ASSERT_TRUE(compile(c.src, proto)) << reported.message;
    PVFunctionProto *f = proto._unVal.pFunctionProto;
    EXPECT_EQ(f->lang_features, c.main);
    // ASSERT so the loop below never indexes past `_functions` when the count differs.
    ASSERT_EQ(f->_nfunctions, int64_t(c.nested.size()));
    for (size_t i = 0; i < c.nested.size(); i++)
      EXPECT_EQ(f->_functions[i]._unVal.pFunctionProto->lang_features, c.nested[i]) << "function " << i;
  }
}

TEST_F(CompilerTest, TooManyLocalsStopsTheCompilation)
{
  // Declares 300 locals in one function body, enough for the compiler to give up with an internal
  // error.
  std::string src = "function f() {";
  for (int i = 0; i < 300; i++)
    src += " local v" + std::to_string(i) + " = " + std::to_string(i) + ";";
  src += " return 1 + 2 }";
  PVObjectPtr proto;
  EXPECT_FALSE(compile(src, proto));
  EXPECT_EQ(reported.message, "internal compiler error: too many locals");
}

TEST_F(CompilerTest, ExpressionsEvaluate)
{
  struct Case
  {
    const char *src;
    const char *result;
  } cases[] = {
    {"return 1 + 2 * 3", "7"},
    {"local a = null, b = null; return a ?? b ?? 3", "3"},
    {"return 0 || \"x\"", "x"},
    {"local t = {}; return t?.a?.b", "null"},
    {"local t = {}; return t?.f()", "null"},
    {"return -2147483648", "-2147483648"},
    {"return ~0", "-1"},
    {"function fact(n) { return n ? n * fact(n - 1) : 1 } return fact(5)", "120"},
    {"local x = 0; if (x == 0) x = 5; else x = 6; return x", "5"},
    {"::x <- 1; ::x = 2; return ::x", "2"},
    {"local s = 0; foreach (i, v in [5, 6]) s += i * v; return s", "6"},
    {"local r = []; return typeof r", "array"},
    {"local t = {a = 1}; t.b <- 2; return t.a + t.b", "3"},
    {"local a = [1, 2, 3]; a[1] = 7; return a[1]", "7"},
    {"return \"abc\"[1]", "98"},
    {"local f = @(a, b = 2) a * b; return f(3)", "6"},
    {"local x = 3; local f = function() { x++ }; f(); f(); return x", "5"},
    {"local i = 0; do { i += 2 } while (i < 7); return i", "8"},
    {"switch (2) { case 1: return \"a\"; case 2: return \"b\" } return \"c\"", "b"},
    {"try { throw 5 } catch (e) { return e * 2 }", "10"},
    {"return __FILE__", "test.nut"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.src), c.result) << c.src;
}

TEST_F(CompilerTest, PeepholeShapesOfCompiledCode)
{
  PVObjectPtr proto;
  // Only f's `return g(x)` sits in a nested function. The main function has no call in return
  // position, so it must contain no OP_TAILCALL.
  ASSERT_TRUE(compile("function f(x) { return g(x) } local n = 1\nlocal m = n < 2", proto));
  PVFunctionProto *main = proto._unVal.pFunctionProto;
  PVFunctionProto *f = main->_functions[0]._unVal.pFunctionProto;
  bool tail = false;
  // Any OP_TAILCALL among f's instructions counts as the tail call.
  for (int64_t i = 0; i < f->_ninstructions; i++)
    tail |= f->_instructions[i].op == OP_TAILCALL;
  EXPECT_TRUE(tail) << "return g(x) in a nested function is a tail call";
  for (int64_t i = 0; i < main->_ninstructions; i++)
    EXPECT_NE(main->_instructions[i].op, OP_TAILCALL);
  // foreach: its three locals start with one merged null run.
  ASSERT_TRUE(compile("foreach (k, v in []) {}", proto));
  main = proto._unVal.pFunctionProto;
  // Counts OP_LOADNULLS instructions; each one must load exactly 3 nulls.
  int nullruns = 0;
  for (int64_t i = 0; i < main->_ninstructions; i++)
    if (main->_instructions[i].op == OP_LOADNULLS)
    {
      nullruns++;
      EXPECT_EQ(main->_instructions[i]._arg1, 3);
    }
  EXPECT_EQ(nullruns, 1);
}

TEST_F(CompilerTest, NestingIsBoundedInsteadOfExhaustingTheStack)
{
  PVObjectPtr proto;
  // Forty nested parentheses lie within the bound and must still compile.
  std::string ok = "return " + std::string(40, '(') + "1" + std::string(40, ')');
  EXPECT_TRUE(compile(ok, proto)) << reported.message;
  struct Case
  {
    std::string src;
  } cases[] = {
    {"return " + std::string(100000, '(') + "1"},
    {"return " + std::string(100000, '[')},
    {std::string(100000, '{')},
    {"x = 1" + std::string(30000, '|') },
    {[] {
      // Builds 20000 chained `||` operators, one nesting level per operator.
      std::string s = "return a";
      for (int i = 0; i < 20000; i++)
        s += " || a";
      return s;
    }()},
    {[] {
      // Builds 20000 chained assignments, which nest to the right.
      std::string s = "x";
      for (int i = 0; i < 20000; i++)
        s += " = x";
      return s;
    }()},
  };
  for (const Case &c : cases)
  {
    reported = Reported();
    // Each over-deep source must fail with a reported message rather than exhausting the native
    // stack.
    EXPECT_FALSE(compile(c.src, proto)) << c.src.substr(0, 20);
    EXPECT_FALSE(reported.message.empty());
  }
  // "local a = 0" is 11 characters long, so substr(11) keeps only ", a, a, ...". The compiled
  // source becomes "a <- 0; a = 1, a, a, ..." with 20000 items in one flat comma list.
  std::string commas = "local a = 0";
  for (int i = 0; i < 20000; i++)
    commas += ", a";
  EXPECT_TRUE(compile("a <- 0; a = 1" + commas.substr(11), proto)) << "a long comma list is no nesting";
}

TEST_F(CompilerTest, ErrorsDeepInsideNestedFunctionsLeaveNothingBehind)
{
  PVObjectPtr proto;
  // The source ends at `)` inside three nested functions and a table and array literal. Only the
  // one expected message may surface, and the compile must fail cleanly.
  EXPECT_FALSE(compile("function a() { function b() { local t = {x = 1, y = [1, 2, function() { return )", proto));
  EXPECT_EQ(reported.message, "expression expected");
}
} // namespace

// Every signature of the launcher's natives, each bound to a probe that records what it got:
// a call with arguments of the right kinds reaches the probe with the converted values and
// gives the result kind; a call with one wrong-kind argument, or with the last tested argument
// missing, fails with "Incorrect function argument" without reaching it.
#include "launcher/script_api/nativeDispatchers.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"

#include <string>
#include <vector>

namespace
{
using sapi_test::ScriptMachineTest;
using S = const char *;
using I = int;
using F = float;
using B = bool;
using O = PivonObject;

std::string received;

template <class T>
struct Kind;
template <>
struct Kind<S>
{
  static constexpr const char *good = "\"s\"", *bad = "5";
  static std::string show(S v) { return v; }
};
template <>
struct Kind<I>
{
  static constexpr const char *good = "4294967303", *bad = "\"7\""; // 2^32 + 7: cut to 7
  static std::string show(I v) { return std::to_string(v); }
};
template <>
struct Kind<F>
{
  static constexpr const char *good = "2", *bad = "\"2\"";
  static std::string show(F v) { return std::to_string(v); }
};
template <>
struct Kind<B>
{
  static constexpr const char *good = "1", *bad = "\"true\"";
  static std::string show(B v) { return v ? "true" : "false"; }
};
template <>
struct Kind<O>
{
  static constexpr const char *good = "[1, 2]", *bad = nullptr;
  static std::string show(const O &v) { return v.valueType() == OT_ARRAY ? "array" : "other"; }
};

template <class R>
R result_of()
{
  if constexpr (std::is_same_v<R, B>)
    return true;
  else if constexpr (std::is_same_v<R, I>)
    return -1;
  else if constexpr (std::is_same_v<R, F>)
    return 0.5f;
  else if constexpr (std::is_same_v<R, S>)
    return "r";
  else if constexpr (std::is_same_v<R, O>)
    return PivonVM::newTable();
}

template <class R, class... A>
struct Probe
{
  static R impl(A... a)
  {
    received.clear();
    ((received += Kind<A>::show(a) + ","), ...);
    if constexpr (!std::is_void_v<R>)
      return result_of<R>();
  }
  static std::vector<const char *> good() { return {Kind<A>::good...}; }
  static std::vector<const char *> bad() { return {Kind<A>::bad...}; }
  static std::string expected() { return ((std::string(expect_one<A>()) + ",") + ... + std::string()); }
  template <class T>
  static const char *expect_one()
  {
    if constexpr (std::is_same_v<T, S>)
      return "s";
    else if constexpr (std::is_same_v<T, I>)
      return "7";
    else if constexpr (std::is_same_v<T, F>)
      return "2.000000";
    else if constexpr (std::is_same_v<T, B>)
      return "true";
    else
      return "array";
  }
  static PVObjectType resultType()
  {
    if constexpr (std::is_void_v<R>)
      return OT_NULL;
    else if constexpr (std::is_same_v<R, B>)
      return OT_BOOL;
    else if constexpr (std::is_same_v<R, I>)
      return OT_INTEGER;
    else if constexpr (std::is_same_v<R, F>)
      return OT_FLOAT;
    else if constexpr (std::is_same_v<R, S>)
      return OT_STRING;
    else
      return OT_TABLE;
  }
};

struct SignatureCase
{
  NativeRow row;
  std::vector<const char *> good, bad;
  std::string expected;
  PVObjectType resultType;
};

template <class R, class... A>
SignatureCase sig(const char *name)
{
  using P = Probe<R, A...>;
  return {native_row<&P::impl>(name), P::good(), P::bad(), P::expected(), P::resultType()};
}

// The 54 signatures of the launcher's native functions.
std::vector<SignatureCase> all_signatures()
{
  return {
    sig<B>("s01"), sig<I>("s02"), sig<void>("s03"), sig<S>("s04"), sig<void, O>("s05"), sig<I, B>("s06"),
    sig<void, B>("s07"), sig<void, I>("s08"), sig<O, S>("s09"), sig<B, S>("s10"), sig<I, S>("s11"),
    sig<void, S>("s12"), sig<S, S>("s13"), sig<O, I, I>("s14"), sig<B, I, S>("s15"), sig<O, S, O>("s16"),
    sig<B, S, O>("s17"), sig<void, S, O>("s18"), sig<B, S, B>("s19"), sig<void, S, B>("s20"),
    sig<F, S, F>("s21"), sig<void, S, F>("s22"), sig<B, S, I>("s23"), sig<I, S, I>("s24"),
    sig<void, S, I>("s25"), sig<B, S, S>("s26"), sig<I, S, S>("s27"), sig<void, S, S>("s28"),
    sig<S, S, S>("s29"), sig<B, I, S, S>("s30"), sig<B, S, O, O>("s31"), sig<void, S, I, I>("s32"),
    sig<void, S, S, O>("s33"), sig<B, S, S, S>("s34"), sig<void, S, S, S>("s35"), sig<B, I, S, S, I>("s36"),
    sig<I, I, S, S, I>("s37"), sig<B, I, S, S, S>("s38"), sig<S, I, S, S, S>("s39"),
    sig<void, S, O, O, O>("s40"), sig<void, S, S, B, O>("s41"), sig<void, S, S, B, S>("s42"),
    sig<B, S, S, S, O>("s43"), sig<void, S, S, S, O>("s44"), sig<B, S, S, S, I>("s45"),
    sig<void, S, S, S, I>("s46"), sig<void, S, S, O, O, O>("s47"), sig<void, S, S, S, O, I>("s48"),
    sig<B, S, S, S, B, O>("s49"), sig<void, S, S, S, S, O>("s50"), sig<void, B, S, S, S, S, O>("s51"),
    sig<void, S, S, S, S, S, S>("s52"), sig<void, S, S, S, O, O, O, O>("s53"),
    sig<void, S, S, O, O, O, O, O, O>("s54"),
  };
}

class DispatcherSignatures : public ScriptMachineTest
{
protected:
  static std::string call_text(const char *name, const std::vector<const char *> &args)
  {
    std::string s = std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i)
      s += (i ? ", " : "") + std::string(args[i]);
    return s + ")";
  }
};

TEST_F(DispatcherSignatures, EverySignatureRightAndWrongKinds)
{
  std::vector<SignatureCase> cases = all_signatures();
  ASSERT_EQ(cases.size(), 54u);
  std::vector<NativeRow> rows;
  for (const SignatureCase &c : cases)
    rows.push_back(c.row);
  ASSERT_TRUE(start("", rows));

  for (const SignatureCase &c : cases)
  {
    SCOPED_TRACE(c.row.name);
    received = "(not called)";
    PivonObject r = eval(call_text(c.row.name, c.good));
    EXPECT_EQ(received, c.expected);
    EXPECT_EQ(r.valueType(), c.resultType);
    if (c.resultType == OT_INTEGER)
    {
      EXPECT_EQ(r.asInteger(), -1);
    }
    if (c.resultType == OT_STRING)
    {
      EXPECT_STREQ(r.asString(), "r");
    }

    // One wrong kind at each tested position.
    int lastTested = -1;
    for (size_t i = 0; i < c.bad.size(); ++i)
    {
      if (!c.bad[i])
        continue;
      lastTested = int(i);
      std::vector<const char *> args = c.good;
      args[i] = c.bad[i];
      received = "(not called)";
      PivonObject e = eval(call_text(c.row.name, args));
      ASSERT_EQ(e.valueType(), OT_STRING) << call_text(c.row.name, args);
      EXPECT_STREQ(e.asString(), "ERR:Incorrect function argument") << call_text(c.row.name, args);
      EXPECT_EQ(received, "(not called)");
    }
    // The last tested argument left out.
    if (lastTested >= 0)
    {
      std::vector<const char *> args(c.good.begin(), c.good.begin() + lastTested);
      received = "(not called)";
      PivonObject e = eval(call_text(c.row.name, args));
      ASSERT_EQ(e.valueType(), OT_STRING);
      EXPECT_STREQ(e.asString(), "ERR:Incorrect function argument") << call_text(c.row.name, args);
      EXPECT_EQ(received, "(not called)");
    }
  }
}
} // namespace

#include "script_vm/pvFormat.h"
#include "script_vm/pvVM.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// One argument of a case, written the way a script would pass it.
struct Arg
{
  enum Kind
  {
    Int,
    Float,
    Bool,
    Str,
    Null
  } kind;
  int64_t i = 0;
  float f = 0;
  std::string s;
};
Arg I(int64_t v) { return {Arg::Int, v, 0, {}}; }
Arg F(float v) { return {Arg::Float, 0, v, {}}; }
Arg B(bool v) { return {Arg::Bool, v ? 1 : 0, 0, {}}; }
Arg S(std::string v) { return {Arg::Str, 0, 0, std::move(v)}; }
Arg N() { return {Arg::Null, 0, 0, {}}; }

struct Case
{
  std::string fmt;
  std::vector<Arg> args;
  std::string expected; // the text, or the error message when error is set
  bool error = false;
};

class FormatTest : public VmInternalsTest
{
protected:
  std::vector<PVObjectPtr> values(const std::vector<Arg> &args)
  {
    std::vector<PVObjectPtr> out;
    for (const Arg &a : args)
    {
      switch (a.kind)
      {
        case Arg::Int: out.emplace_back(a.i); break;
        case Arg::Float: out.emplace_back(a.f); break;
        case Arg::Bool: out.emplace_back(a.i != 0); break;
        case Arg::Str: out.emplace_back(PVString::Create(ss, a.s.data(), int64_t(a.s.size()))); break;
        case Arg::Null: out.emplace_back(); break;
      }
    }
    return out;
  }

  // Runs the engine through all three outputs; they must agree. Answers the text or
  // "ERROR:" and the message.
  std::string run(const std::string &fmt, const std::vector<Arg> &args)
  {
    std::vector<PVObjectPtr> vals = values(args);
    const PVObject *argv = vals.empty() ? nullptr : vals.data();
    const int64_t n = int64_t(vals.size());
    const int64_t flen = int64_t(fmt.size());

    char *text = nullptr;
    int64_t len = -1;
    const char *err1 = nullptr;
    bool ok1 = pvstd_formatstring(ss, fmt.data(), flen, argv, n, &text, &len, &err1);
    std::string scratch = ok1 ? std::string(text, size_t(len)) : std::string();
    if (ok1)
    {
      EXPECT_EQ(text[len], 0) << fmt;
    }

    const char *err2 = nullptr;
    PVObjectPtr str;
    PVString *ps = pvstd_format_tostring(ss, fmt.data(), flen, argv, n, &err2);
    if (ps)
      str = ps;

    const char *err3 = nullptr;
    std::string buf = "stale";
    bool ok3 = pvstd_format_tobuffer(buf, fmt.data(), flen, argv, n, &err3);

    EXPECT_EQ(ok1, ps != nullptr) << fmt;
    EXPECT_EQ(ok1, ok3) << fmt;
    if (!ok1)
    {
      EXPECT_STREQ(err1, err2) << fmt;
      EXPECT_STREQ(err1, err3) << fmt;
      EXPECT_TRUE(buf.empty()) << fmt;
      return std::string("ERROR:") + err1;
    }
    EXPECT_EQ(std::string(ps->_val, size_t(ps->_len)), scratch) << fmt;
    EXPECT_EQ(buf, scratch) << fmt;
    return scratch;
  }
};

TEST_F(FormatTest, ConversionTable)
{
  const std::string nul("\0", 1);
  const Case cases[] = {
    // Plain text and '%%'.
    {"", {}, ""},
    {"abc", {}, "abc"},
    {"%%", {}, "%"},
    {"100%% of %d", {I(3)}, "100% of 3"},
    {"%d%%%d", {I(1), I(2)}, "1%2"},
    {"x", {I(1), I(2)}, "x"}, // values beyond the format are ignored
    {std::string("a\0b%d", 5), {I(7)}, std::string("a\0b7", 4)},
    // Integers: every conversion, flags, width, precision.
    {"%d items", {I(3)}, "3 items"},
    {"%i", {I(-42)}, "-42"},
    {"%o", {I(8)}, "10"},
    {"%#o", {I(8)}, "010"},
    {"%u", {I(-1)}, "18446744073709551615"},
    {"%x", {I(255)}, "ff"},
    {"%#x", {I(255)}, "0xff"},
    {"%X", {I(0xABCDEF)}, "ABCDEF"},
    {"%#X", {I(255)}, "0XFF"},
    {"%d", {I(INT64_MIN)}, "-9223372036854775808"},
    {"%d", {I(INT64_MAX)}, "9223372036854775807"},
    {"%i", {I(INT64_MIN + 1)}, "-9223372036854775807"},
    {"%d|%i", {I(0), I(-0)}, "0|0"},
    {"%3d|%-3i|", {I(-7), I(7)}, " -7|7  |"},
    {"%x", {I(-1)}, "ffffffffffffffff"},
    {"%+d", {I(5)}, "+5"},
    {"% d", {I(5)}, " 5"},
    {"%-5d|", {I(42)}, "42   |"},
    {"%05d", {I(-42)}, "-0042"},
    {"%.3d", {I(7)}, "007"},
    {"%8.3x|", {I(255)}, "     0ff|"},
    {"%-+0 #5d|", {I(1)}, "+1   |"},
    {"%d", {F(1.9f)}, "1"},  // floats are truncated toward zero
    {"%d", {F(-2.9f)}, "-2"},
    {"%d", {B(true)}, "1"},
    {"%d", {B(false)}, "0"},
    // Characters: the low byte of the integer.
    {"%c", {I(65)}, "A"},
    {"%c", {I(0x141)}, "A"},
    {"%3c|", {I('z')}, "  z|"},
    {"[%c]", {I(0)}, "[" + nul + "]"},
    // Floats: the 32-bit value promoted to double.
    {"%5.2f", {F(3.14159f)}, " 3.14"},
    {"%f", {F(0.1f)}, "0.100000"},
    {"%.10f", {F(0.1f)}, "0.1000000015"},
    {"%f", {I(16777217)}, "16777216.000000"}, // an integer becomes a 32-bit float first
    {"%.f", {F(3.0f)}, "3"},
    {"%e", {F(1.5f)}, "1.500000e+00"},
    {"%E", {F(-1.5f)}, "-1.500000E+00"},
    {"%g", {F(0.0001f)}, "0.0001"},
    {"%G", {F(1e-10f)}, "1E-10"},
    {"%+.1e", {F(250.0f)}, "+2.5e+02"},
    {"%08.3f", {F(-1.5f)}, "-001.500"},
    {"%#.0f", {F(2.0f)}, "2."},
    {"%s=%d", {S("a"), F(1.9f)}, "a=1"},
    // Strings: up to the first zero byte, width and precision.
    {"%s", {S("hello")}, "hello"},
    {"%5s|", {S("ab")}, "   ab|"},
    {"%-4s|", {S("ab")}, "ab  |"},
    {"%.2s", {S("abcdef")}, "ab"},
    {"%s|", {S(std::string("a\0b", 3))}, "a|"},
    {"%s%s", {S(""), S("x")}, "x"},
    // Limits: two digits of width and precision, 20 characters of conversion.
    {"%99d", {I(1)}, std::string(98, ' ') + "1"},
    {"%.99d", {I(1)}, std::string(98, '0') + "1"},
    {"%--------------------d", {I(1)}, "1"},  // 20 flags
    {"%-----------------5.2f|", {F(1)}, "1.00 |"}, // 17 flags and "5.2": 20 characters
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.fmt, c.args), c.expected) << "format: " << c.fmt;
}

TEST_F(FormatTest, ErrorTable)
{
  const Case cases[] = {
    {"%d", {}, PVFORMAT_MSG_NOT_ENOUGH, true},
    {"%d %d", {I(1)}, PVFORMAT_MSG_NOT_ENOUGH, true},
    // The value is taken before the conversion is read.
    {"%y", {}, PVFORMAT_MSG_NOT_ENOUGH, true},
    {"%123d", {}, PVFORMAT_MSG_NOT_ENOUGH, true},
    {"%123d", {I(1)}, PVFORMAT_MSG_WIDTH, true},
    {"%.123f", {F(1.0f)}, PVFORMAT_MSG_PRECISION, true},
    {"%1.123f", {F(1.0f)}, PVFORMAT_MSG_PRECISION, true},
    {"%---------------------d", {I(1)}, PVFORMAT_MSG_TOO_LONG, true}, // 21 flags
    {"%0000000000000000005.2f", {F(1)}, PVFORMAT_MSG_TOO_LONG, true}, // 18 flags and "5.2"
    {"%y", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%ld", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%lld", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%n", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%p", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%*d", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"abc %5", {I(1)}, PVFORMAT_MSG_INVALID, true},
    {std::string("%\0d", 3), {I(1)}, PVFORMAT_MSG_INVALID, true},
    {"%d", {S("x")}, PVFORMAT_MSG_INTEGER, true},
    {"%c", {N()}, PVFORMAT_MSG_INTEGER, true},
    {"%x", {S("1")}, PVFORMAT_MSG_INTEGER, true},
    {"%f", {S("1.0")}, PVFORMAT_MSG_FLOAT, true},
    {"%g", {B(true)}, PVFORMAT_MSG_FLOAT, true}, // a bool is no float
    {"%s", {I(1)}, PVFORMAT_MSG_STRING, true},
    {"%s", {N()}, PVFORMAT_MSG_STRING, true},
    {"ok %d then %s", {I(1), I(2)}, PVFORMAT_MSG_STRING, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run(c.fmt, c.args), "ERROR:" + c.expected) << "format: " << c.fmt;
}

// The widest conversions fill their bound exactly to the C library's own length; ASan
// checks that nothing is written beyond the buffer.
TEST_F(FormatTest, WidestConversionsFitTheirBound)
{
  const struct
  {
    const char *fmt;
    float value;
  } widest[] = {
    {"%-99.99f", FLT_MAX}, {"%+99.99f", -FLT_MAX}, {"%#99.99e", -FLT_MAX}, {"%99.99G", FLT_MIN},
    {"%.99f", FLT_TRUE_MIN},
  };
  for (const auto &w : widest)
  {
    char expected[512];
    int n = snprintf(expected, sizeof expected, w.fmt, double(w.value));
    ASSERT_GT(n, 0);
    EXPECT_EQ(run(w.fmt, {F(w.value)}), std::string(expected, size_t(n))) << w.fmt;
  }
  EXPECT_EQ(run("%#99.99o", {I(INT64_MIN)}).size(), 99u);
  EXPECT_EQ(run("%+99.99d", {I(INT64_MIN)}).size(), 100u); // sign + 99 digits
}

// Many conversions in one format: the buffer grows ahead of each of them and the text
// stays whole.
TEST_F(FormatTest, LongOutputGrowsTheBuffer)
{
  std::string fmt, expected;
  std::vector<Arg> args;
  const std::string longText(5000, 'q');
  for (int k = 0; k < 400; ++k)
  {
    fmt += "<%d:%s:%.1f>";
    args.push_back(I(k));
    args.push_back(S(k % 50 == 0 ? longText : "ab"));
    args.push_back(F(float(k) / 2));
    char part[64];
    snprintf(part, sizeof part, "%.1f", double(float(k) / 2));
    expected.append("<").append(std::to_string(k)).append(":");
    expected.append(k % 50 == 0 ? longText : std::string("ab")).append(":").append(part).append(">");
  }
  EXPECT_EQ(run(fmt, args), expected);
  // A short format after a long one still works in the (now large) scratch buffer.
  EXPECT_EQ(run("%d", {I(9)}), "9");
}

} // namespace

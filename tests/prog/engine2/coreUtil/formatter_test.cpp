/*
 * Checks the record-based formatter. A format string is scanned for % specifications that take
 * FmtArg records in turn, and each conversion adapts to the record's kind. A generic %@ and typed
 * %~ forms print vectors, colours, boxes and matrices. format_to_buffer, format_length and
 * format_to_file must agree on text and counts. A conversion with no record left is printed as a
 * ~(...)~ marker, and output that does not fit is cut at the buffer end. Integer and floating
 * conversions are compared with vsnprintf over many mixes of flags, width, precision and length.
 */
#include "prog/engine2/coreUtil/formatter.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <climits>
#include <cmath>

#include <string>
#include <vector>

namespace
{
// Formats into a roomy buffer and checks that the counted length agrees.
std::string fmt(const char *f, const std::vector<FmtArg> &args)
{
  char buf[512];
  // Filling with 'Z' shows whether a terminator is written, since without one strlen would run
  // into the filler and differ from n.
  memset(buf, 'Z', sizeof(buf));
  int n = format_to_buffer(buf, sizeof(buf), f, args.data(), (int)args.size());
  EXPECT_EQ(n, (int)strlen(buf)) << f;
  // format_length must count the same characters without writing anything.
  EXPECT_EQ(format_length(f, args.data(), (int)args.size()), n) << f;
  return std::string(buf);
}

std::string ptr_text(const void *p)
{
  char buf[64];
  snprintf(buf, sizeof(buf), "%p", p);
  return buf;
}

struct Case
{
  const char *format;
  std::vector<FmtArg> args;
  std::string expected;
};

// Component arrays that FmtArg::of takes by pointer, each laid out as the components of its paired
// type.
const float point2[2] = {1.0f, 2.5f};
const float point3[3] = {1.0f, 2.0f, 3.0f};
const float point4[4] = {1.0f, 2.0f, 3.0f, 4.0f};
const int32_t ipoint2[2] = {-1, 2};
const int32_t ipoint3[3] = {1, 2, 3};
const int32_t ipoint4[4] = {1, 2, 3, 4};
const float color4[4] = {0.5f, 0.25f, 1.0f, 0.0f};
const float color3[3] = {0.5f, 0.25f, 1.0f};
// Three rows of three followed by the translation 10, 20, 30, matching the four groups printed.
const float tmatrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
const float bbox2[4] = {0, 0, 1, 2};
const float bbox3[6] = {0, 0, 0, 1, 2, 3};
const int32_t ibbox2[4] = {0, 0, 3, 4};
const int32_t ibbox3[6] = {0, 0, 0, 3, 4, 5};

// A '%', 29 dashes and 'd' make 31 characters, the longest specification recognised; one more dash
// makes 32.
std::string spec31() { return std::string("%") + std::string(29, '-') + "d"; }
std::string spec32() { return std::string("%") + std::string(30, '-') + "d"; }
const std::string s31 = spec31();
const std::string s32 = spec32();
} // namespace

TEST(Formatter, TextsTable)
{
  // 0x100000005 has 5 in its low 32 bits, so "%d" prints 5 while the long forms print 4294967301.
  int64_t big = 0x100000005LL;
  // A record of another kind is converted rather than rejected: 255.9 under %x is truncated to 255
  // and printed as ff. A star given the double 5.0 sets no width, so "%*d" gives plain 42.
  const Case cases[] = {
    // zero records: copied as it stands
    {"100%", {}, "100%"},
    {"%d %s %%", {}, "%d %s %%"},
    // trailing '%' dropped
    {"100%", {FmtArg(1)}, "100"},
    {"%%", {FmtArg(1)}, "%"},
    // conversions adapt to the record's kind
    {"%s", {FmtArg(42)}, "42"},
    {"%d", {FmtArg("ab")}, "ab"},
    {"%5.1f", {FmtArg(3)}, "  3.0"},
    {"%x", {FmtArg(255.9)}, "ff"},
    {"%d", {FmtArg(-7.9)}, "-7"},
    {"%g", {FmtArg(2.5)}, "2.5"},
    {"%e", {FmtArg(FmtArg::color(0xFF000000u))}, ""},
    {"%d", {FmtArg(big)}, "5"},
    {"%lld", {FmtArg(big)}, "4294967301"},
    {"%ld|%zu|%jd", {FmtArg(big), FmtArg(big), FmtArg(big)}, "4294967301|4294967301|4294967301"},
    {"%hhd", {FmtArg(257)}, "1"},
    {"%u", {FmtArg(-1)}, "4294967295"},
    {"%c%c", {FmtArg(65), FmtArg(66.0)}, "AB"},
    {"%5s|%-4s|", {FmtArg("ab"), FmtArg("c")}, "   ab|c   |"},
    {"%.2s", {FmtArg("abcdef")}, "ab"},
    {"%08.3f", {FmtArg(3.14159)}, "0003.142"},
    {"%Lf", {FmtArg(1.5)}, "1.500000"},
    {"%s", {FmtArg((const char *)nullptr)}, ""},
    {"%s", {FmtArg::rawText(nullptr)}, "(null)"},
    {"%s", {FmtArg(FmtArg::color(0x11223344u))}, ""},
    {"%p", {FmtArg(FmtArg::color(1u))}, ""},
    {"%p", {FmtArg(1.5)}, "1.5"},
    {"%d", {FmtArg::of(99, nullptr)}, ""},
    // missing records and the blank / percent conversions
    {"%d %d", {FmtArg(7)}, "7 ~(%d)~"},
    {"% d", {FmtArg(7)}, "~(% )~d"},
    {"%5%|%d", {FmtArg(1), FmtArg(2)}, "~(%5%)~|2"},
    {"%-5s%d", {FmtArg("a")}, "a    ~(%d)~"},
    // stars
    {"%*d", {FmtArg(5), FmtArg(42)}, "   42"},
    {"%*d", {FmtArg(5.0), FmtArg(42)}, "42"},
    {"%-*d|", {FmtArg(4), FmtArg(1)}, "1   |"},
    {"%.*f", {FmtArg(2), FmtArg(3.14159)}, "3.14"},
    {"%*.*f", {FmtArg(6), FmtArg(1), FmtArg(2.25)}, "   2.2"},
    {"%*d", {FmtArg(5)}, "~(%*d)~"},
    // generic form
    {"%@", {FmtArg::color(0x80FF0000u)}, "(255,0,0,128)"},
    {"%@ %@ %@", {FmtArg("t"), FmtArg(-3), FmtArg(0.5)}, "t -3 0.5"},
    {"%@", {FmtArg::of(FMT_COLOR4, color4)}, "(0.50,0.25,1.00,0.00)"},
    {"%@", {FmtArg::of(FMT_COLOR3, color3)}, "(0.50,0.25,1.00)"},
    {"%@", {FmtArg::of(FMT_POINT2, point2)}, "(1.000,2.500)"},
    {"%@", {FmtArg::of(FMT_POINT3, point3)}, "(1.000,2.000,3.000)"},
    {"%@", {FmtArg::of(FMT_POINT4, point4)}, "(1.000,2.000,3.000,4.000)"},
    {"%@", {FmtArg::of(FMT_IPOINT2, ipoint2)}, "(-1,2)"},
    {"%@", {FmtArg::of(FMT_IPOINT3, ipoint3)}, "(1,2,3)"},
    {"%@", {FmtArg::of(FMT_IPOINT4, ipoint4)}, "(1,2,3,4)"},
    {"%@", {FmtArg::of(FMT_TMATRIX, tmatrix)},
      "{(1.000,0.000,0.000) (0.000,1.000,0.000) (0.000,0.000,1.000) (10.000,20.000,30.000)}"},
    {"%@", {FmtArg::of(FMT_BBOX2, bbox2)}, "(0.000,0.000)-(1.000,2.000)"},
    {"%@", {FmtArg::of(FMT_BBOX3, bbox3)}, "(0.000,0.000,0.000)-(1.000,2.000,3.000)"},
    {"%@", {FmtArg::of(FMT_IBBOX2, ibbox2)}, "(0,0)-(3,4)"},
    {"%@", {FmtArg::of(FMT_IBBOX3, ibbox3)}, "(0,0,0)-(3,4,5)"},
    {"[%@]%d", {FmtArg::of(42, nullptr), FmtArg(1)}, "[]1"},
    {"%d%@", {FmtArg(1)}, "1%@"},
    // typed forms
    {"%~p2x", {FmtArg::of(FMT_POINT2, point2)}, "(1.000,2.500)x"},
    {"%~p2", {FmtArg::of(FMT_IPOINT2, ipoint2)}, "(-1,2)"},
    {"%~p3", {FmtArg::of(FMT_IPOINT3, ipoint3)}, "(1,2,3)"},
    {"%~p4", {FmtArg::of(FMT_POINT4, point4)}, "(1.000,2.000,3.000,4.000)"},
    {"%~bb2", {FmtArg::of(FMT_IBBOX2, ibbox2)}, "(0,0)-(3,4)"},
    {"%~bb3", {FmtArg::of(FMT_BBOX3, bbox3)}, "(0.000,0.000,0.000)-(1.000,2.000,3.000)"},
    {"%~tm", {FmtArg::of(FMT_TMATRIX, tmatrix)},
      "{(1.000,0.000,0.000) (0.000,1.000,0.000) (0.000,0.000,1.000) (10.000,20.000,30.000)}"},
    {"%~c4", {FmtArg::color(0x01020304u)}, "(2,3,4,1)"},
    {"%~c3", {FmtArg::of(FMT_COLOR3, color3)}, "(0.50,0.25,1.00)"},
    {"%~c4|%d", {FmtArg::of(FMT_COLOR3, color3), FmtArg(9)}, "%~c4|9"},
    {"%~c4|%d", {FmtArg::of(FMT_COLOR3, color3)}, "%~c4|~(%d)~"},
    {"%~zz|%d", {FmtArg(9)}, "%~zz|9"},
    {"%~p2", {}, "%~p2"},
    {"%d%~p2", {FmtArg(1)}, "1%~p2"},
    // specification length limit: 31 characters recognised, 32 not
    {s31.c_str(), {FmtArg(42)}, "42"},
    {s32.c_str(), {FmtArg(42)}, std::string(30, '-') + "d"},
    {"%ld", {FmtArg(42)}, "42"},
    // characters the C formatter could misread are left out of the specification
    {"%nd", {FmtArg(5)}, "5"},
    {"%1$d", {FmtArg(5)}, "5"},
    {"%***d", {FmtArg(3), FmtArg(0), FmtArg(7)}, "  7"},
  };
  // Going through fmt also checks the returned count and format_length for every case.
  for (const Case &c : cases)
    EXPECT_EQ(fmt(c.format, c.args), c.expected) << "format: " << c.format;
}

TEST(Formatter, PointerRecords)
{
  int x = 0;
  const void *p = &x;
  // A pointer record under "%s" is printed as a pointer, never read as text.
  EXPECT_EQ(fmt("%s", {FmtArg(p)}), ptr_text(p));
  // A pointer record prints as with %p whatever the conversion letter.
  EXPECT_EQ(fmt("%p", {FmtArg(p)}), ptr_text(p));
  EXPECT_EQ(fmt("%d", {FmtArg(p)}), ptr_text(p));
  // Typed records carry a pointer, so a plain numeric conversion prints that pointer.
  EXPECT_EQ(fmt("%f", {FmtArg::of(FMT_POINT2, point2)}), ptr_text(point2));
  EXPECT_EQ(fmt("%@", {FmtArg(p)}), ptr_text(p));
  const char *text = "hello";
  // A text record under %p prints its address, not its characters.
  EXPECT_EQ(fmt("%p", {FmtArg(text)}), ptr_text(text));
  // a 'p' specification takes no star
  EXPECT_EQ(fmt("%*p|%d", {FmtArg(30), FmtArg(p), FmtArg(1)}), ptr_text(p) + "|1");
}

TEST(Formatter, BufferLimits)
{
  char buf[16];
  FmtArg one(1);
  memset(buf, 'Z', sizeof(buf));
  // Size 4 leaves room for 3 characters and the terminator, size 1 writes only the terminator, and
  // size 0 writes nothing.
  EXPECT_EQ(format_to_buffer(buf, 4, "abcdef", &one, 1), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(format_to_buffer(buf, 1, "abcdef", &one, 1), 0);
  EXPECT_STREQ(buf, "");
  buf[0] = 'Z';
  EXPECT_EQ(format_to_buffer(buf, 0, "abcdef", &one, 1), 0);
  EXPECT_EQ(buf[0], 'Z');
  // zero records: cut to size - 1
  EXPECT_EQ(format_to_buffer(buf, 4, "100%", nullptr, 0), 3);
  EXPECT_STREQ(buf, "100");
  // exact fit
  EXPECT_EQ(format_to_buffer(buf, 4, "abc", &one, 1), 3);
  EXPECT_STREQ(buf, "abc");
  // a converted piece that does not fit is cut and ends the output
  FmtArg text("abcdefg");
  // "abcdefg" is cut after 4 characters, and the '!' after it is not written because the output
  // has ended.
  EXPECT_EQ(format_to_buffer(buf, 5, "%s!", &text, 1), 4);
  EXPECT_STREQ(buf, "abcd");
  FmtArg big(123456);
  EXPECT_EQ(format_to_buffer(buf, 5, "x%d", &big, 1), 4);
  EXPECT_STREQ(buf, "x123");
  // a marker that does not fit is left out entirely
  EXPECT_EQ(format_to_buffer(buf, 8, "ab%d%d", &one, 1), 3);
  EXPECT_STREQ(buf, "ab1");
  EXPECT_EQ(format_length("ab%d%d", &one, 1), 9);
}

TEST(Formatter, ToFile)
{
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  FmtArg args[] = {FmtArg("name"), FmtArg(7)};
  int n = format_to_file(fp, "file %s: %d%% ok %d|%@", args, 2);
  char buf[128] = {};
  rewind(fp);
  size_t got = fread(buf, 1, sizeof(buf) - 1, fp);
  fclose(fp);
  // "%%" prints one percent, the second %d has no record and becomes a marker, and %@ with no
  // record stays as written.
  EXPECT_STREQ(buf, "file name: 7% ok ~(%d)~|%@");
  // The return equals the bytes written to the file and the length that format_length predicts.
  EXPECT_EQ(n, (int)got);
  EXPECT_EQ(n, format_length("file %s: %d%% ok %d|%@", args, 2));
}

namespace
{
int any_to_buffer(char *buf, int size, const char *f, ...)
{
  va_list ap;
  va_start(ap, f);
  // With a record count of -1 the pointer is read as a va_list, so the C arguments follow the
  // format; with a count it is read as records.
  int n = format_any_to_buffer(buf, size, f, &ap, -1);
  va_end(ap);
  return n;
}
} // namespace

TEST(Formatter, AnyToBufferWithCArguments)
{
  char buf[8];
  EXPECT_EQ(any_to_buffer(buf, sizeof(buf), "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buf, "12-ab");
  // Ten characters into 8 bytes gives 7 plus the terminator, and the return is the written count,
  // not the needed length.
  EXPECT_EQ(any_to_buffer(buf, sizeof(buf), "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
  FmtArg a(5);
  EXPECT_EQ(format_any_to_buffer(buf, sizeof(buf), "<%d>", &a, 1), 3);
  EXPECT_STREQ(buf, "<5>");
}

TEST(Formatter, FmtArgsHelper)
{
  std::string owned = "str";
  // fmt_args builds records from mixed types: true prints as 1, and 2.0f under %g prints as 2.
  auto a = fmt_args("x", owned, 3u, 2.0f, true);
  char buf[64];
  format_to_buffer(buf, sizeof(buf), "%s %s %d %g %d", a.data(), (int)a.size());
  EXPECT_STREQ(buf, "x str 3 2 1");
}

namespace
{
std::string c_format(const char *f, ...)
{
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  // The C library's output serves as the reference text.
  vsnprintf(buf, sizeof(buf), f, ap);
  va_end(ap);
  return buf;
}

std::string ours(const std::string &f, std::vector<FmtArg> args)
{
  char buf[1024];
  int n = format_to_buffer(buf, sizeof(buf), f.c_str(), args.data(), int(args.size()));
  EXPECT_EQ(format_length(f.c_str(), args.data(), int(args.size())), n) << f;
  // The string is built from n, so the count must cover exactly the written text.
  return std::string(buf, size_t(n));
}

// (A blank ends a specification in this formatter, so the blank flag is not among them.)
const char *const flag_sets[] = {"", "-", "+", "#", "0", "-0", "+0", "#0", "-#", "-+0", "+#0"};
const char *const widths[] = {"", "1", "5", "12"};
const char *const precisions[] = {"", ".", ".0", ".1", ".3", ".10"};
} // namespace

// Integer and floating conversions give exactly the C library's text for every mix of
// flags, width, precision and length, at the values where the rules differ.
TEST(Formatter, ConversionsMatchTheCLibrary)
{
  // The values cross sign changes, powers of two and the 16-bit and 32-bit limits, and go beyond
  // 32 bits.
  const long long ints[] = {0, 1, -1, 7, 8, 42, -42, 255, 256, 4096, 65535, -32768, 123456789, INT_MAX, INT_MIN, 0x1234567890LL,
    -0x1234567890LL, LLONG_MAX, LLONG_MIN};
  for (const char *fl : flag_sets)
    for (const char *w : widths)
      for (const char *pr : precisions)
        for (const char *len : {"", "h", "hh", "l", "ll"})
          for (char conv : std::string("diuoxX"))
          {
            const std::string f = std::string("<%") + fl + w + pr + len + conv + ">";
            const bool wide = len[0] == 'l';
            for (long long v : ints)
            {
              // Without l or ll the C call gets an int, so the reference truncates v as the
              // formatter must.
              const std::string expect = wide ? c_format(f.c_str(), v) : c_format(f.c_str(), int(v));
              // ASSERT stops at the first mismatch instead of repeating it over thousands of
              // combinations.
              ASSERT_EQ(ours(f, {FmtArg(v)}), expect) << f << " of " << v;
            }
          }

  // The values sit near rounding boundaries and include a subnormal and the largest double.
  const double reals[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.125, 0.375, 2.5, 1e-5, 0.05, 123.456, -987654.321, 9.9999995, 1e15 + 0.3,
    1e20, 1e-300, 5e-324, 1.7976931348623157e308, 3.25, 1234.5678, 0.000123456, 999999.5};
  for (const char *fl : flag_sets)
    for (const char *w : widths)
      for (const char *pr : precisions)
        for (char conv : std::string("fFeEgG"))
        {
          const std::string f = std::string("[%") + fl + w + pr + conv + "]";
          for (double v : reals)
            ASSERT_EQ(ours(f, {FmtArg(v)}), c_format(f.c_str(), v)) << f << " of " << v;
          // An integer record under a floating conversion is converted to double.
          ASSERT_EQ(ours(f, {FmtArg(-17)}), c_format(f.c_str(), -17.0)) << f;
        }

  // Values the C formatter keeps: infinities and NaNs, '#' on floating conversions.
  for (const char *f : {"%f", "%5.1F", "%-8e", "%+G", "%#g", "%#.0f", "%#10.3e"})
    for (double v : {HUGE_VAL, -HUGE_VAL, double(NAN), 2.0})
      EXPECT_EQ(ours(f, {FmtArg(v)}), c_format(f, v)) << f << " of " << v;

  // Stars: negative widths left-justify, negative precisions count as none.
  for (int wv : {-9, -1, 0, 3, 11})
    for (int pv : {-4, 0, 2, 7})
    {
      // Each star takes the next record in order; negative widths and precisions must act as they
      // do in C.
      EXPECT_EQ(ours("%*.*f|%*d|%.*x", {FmtArg(wv), FmtArg(pv), FmtArg(3.14159), FmtArg(wv), FmtArg(77), FmtArg(pv), FmtArg(255)}),
        c_format("%*.*f|%*d|%.*x", wv, pv, 3.14159, wv, 77, pv, 255))
        << wv << " " << pv;
    }
}

// A buffer too small cuts the converted text where the C library cuts it.
TEST(Formatter, CutConversionsMatchTheCLibrary)
{
  const auto args = std::vector<FmtArg>{FmtArg("file"), FmtArg(1234), FmtArg(3.25), FmtArg(255)};
  const char *f = "%s,%d: value=%10.2f flags=%#08x";
  // Sizes from 1 to 47 move the cut through every piece of the output.
  for (int size = 1; size < 48; size++)
  {
    char a[64], b[64];
    int n = format_to_buffer(a, size, f, args.data(), 4);
    // snprintf gets the same size and values as the reference.
    snprintf(b, size_t(size), f, "file", 1234, 3.25, 255);
    // n is the count written, so only the cut text is compared.
    EXPECT_EQ(std::string(a, size_t(n)), b) << size;
  }
}

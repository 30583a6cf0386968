/*
 * Tests the script binding of DataBlock. It covers loading from text and files, typed getters and
 * setters including 64-bit integers and math values, field metamethods (get, set, new-slot, in,
 * modulo, foreach), the script errors for values a block cannot hold, and views into a block tree
 * that stop working once their block leaves the tree. Every test runs script text through eval,
 * which turns the result into one string, so a single expectation checks a whole line of
 * interpolated values.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindDataBlock.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"

#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pivontest;

namespace
{
class DataBlockScriptTest : public PivonVmTest
{
protected:
  void SetUp() override
  {
    PivonVmTest::SetUp();
    // Registers the math API so that Point2, Point3, Color4 and TMatrix exist as script classes
    // for the math-valued params.
    register_math_script_api();
    // Registration failure stops the test here, before any script runs.
    ASSERT_TRUE(register_datablock_binding());
  }

  // Runs the text; the result as text ("ERR: <message>" when the script failed).
  std::string eval(const char *text)
  {
    PivonObject out;
    if (!run(text, &out))
      return "ERR: " + last_error();
    if (out.valueType() == OT_STRING)
      return out.asString();
    if (out.valueType() == OT_INTEGER)
      return std::to_string(out.asInteger());
    if (out.valueType() == OT_BOOL)
      return out.asBool() ? "true" : "false";
    if (out.valueType() == OT_NULL)
      return "null";
    // Floats and objects come back as "<other>", so tests that need reals interpolate them into a
    // string first.
    return "<other>";
  }
};

// The text holds five params (s, i, r, b, big) and one sub-block, giving paramCount 5 and
// blockCount 1. The value above 32 bits is typed i64, and the one-argument getInt reads it back
// unchanged.
TEST_F(DataBlockScriptTest, LoadFromTextAndTypedGettersOfEveryScalarKind)
{
  EXPECT_EQ(eval(R"(
    local b = DataBlock()
    local t = "s:t=\"hello\"\ni:i=-5\nr:r=2.5\nb:b=yes\nbig:i64=4294967296\nsub{\n x:i=1\n}\n"
    local ok = b.loadFromText(t, t.len())
    return $"{ok} {b.getStr("s", "")} {b.getInt("i", 0)} {b.getReal("r", 0.0)} {b.getBool("b", false)} {b.getInt("big")} {b.blockCount()} {b.getBlock(0).getBlockName()} {b.paramCount()}"
  )"),
    "true hello -5 2.5 true 4294967296 1 sub 5");
}

// setInt stores 4294967296, which does not fit 32 bits, as INT64 and stores -5 as INT. addInt
// appends a second "c" rather than replacing, so there are 4 params. getInt("c", 0) finds the
// first one (-5), and indices 2 and 3 round-trip both int64 extremes.
TEST_F(DataBlockScriptTest, SetAndAddIntPickIntOrInt64AndRoundTripSixtyFourBits)
{
  EXPECT_EQ(eval(R"(
    local b = DataBlock()
    b.setInt("a", 4294967296)
    b.setInt("c", -5)
    b.addInt("c", 9223372036854775807)
    b.addInt("d", -9223372036854775807 - 1)
    return $"{b.getParamValue(0)} {b.getInt("a")} {b.getInt("c", 0)} {b.getParamValue(2)} {b.getParamValue(3)} {b.paramCount()}"
  )"),
    "4294967296 4294967296 -5 9223372036854775807 -9223372036854775808 4");
  // getInt with the name alone requires an INT64 param: an INT one is a type error and gives 0.
  LogCapture log;
  // The expected log text shows that the one-argument getInt reports the wrong param type and
  // returns 0.
  EXPECT_EQ(eval("local b = DataBlock(); b.setInt(\"x\", 3); return b.getInt(\"x\")"), "0");
  EXPECT_NE(log.text().find("TYPE_INT64"), std::string::npos);
}

// The = operator replaces x (2), while <- appends a second y, so b % "y" lists two values. <- with
// a block adds a second child, giving blockCount 2. 1 << 40 reads back unchanged, and in is false
// for a missing name.
TEST_F(DataBlockScriptTest, FieldMetamethods)
{
  EXPECT_EQ(eval(R"(
    local b = DataBlock()
    b.x = 1
    b.x = 2
    b.y <- "a"
    b.y <- "b"
    b.f = 1.5
    b.t = true
    b.big = 1 << 40
    local sub = DataBlock()
    sub.q = 7
    b.child = sub
    b.child <- sub
    return $"{b.x} {(b % "y").len()} {b.f} {b.t} {b.big} {b.child.q} {b.blockCount()} {"nothing" in b}"
  )"),
    "2 2 1.5 true 1099511627776 7 2 false");
  // null: assignment removes the params, the new-slot operator the child blocks.
  EXPECT_EQ(eval(R"(
    local b = DataBlock()
    b.x = 1
    b.addBlock("x")
    b.x = null
    local afterSet = $"{b.paramCount()}{b.blockCount()}"
    b.x = 1
    b.x <- null
    return $"{afterSet} {b.paramCount()}{b.blockCount()}"
  )"),
    "01 10");
}

// Each case runs inside try/catch. The result must start with "caught: " and contain the expected
// text; an empty expected text only requires that something was thrown, since find("") always
// matches.
TEST_F(DataBlockScriptTest, ValuesTheBlockCannotHoldAreScriptErrors)
{
  const char *cases[][2] = {
    {"DataBlock().x = []", "Invalid type"},
    {"DataBlock().x <- {}", "Invalid type"},
    {"class C {}; DataBlock().x = C()", "Invalid instance type passed as value of 'x'"},
    {"DataBlock()[1] = 2", "DataBlock field names must be strings"},
    {"DataBlock(1, 2)", "Invalid params count in DataBlock ctor. Expected 0 or 1"},
    {"DataBlock().setFrom(5)", "invalid parameter passed to setFrom"},
    {"DataBlock().setParamsFrom({})", "invalid parameter passed to setParamsFrom"},
    {"DataBlock().getStr(1, \"\")", "Incorrect function argument"},
    {"DataBlock().getBlock(\"a\")", "Incorrect function argument"},
    {"DataBlock().load(5)", ""},
    {"DataBlock.getStr.call({}, \"a\", \"b\")", "DataBlock method called on a non-DataBlock object"},
    {"DataBlock.blockCount.call(5)", ""},
  };
  for (auto &c : cases)
  {
    std::string text = std::string("try { ") + c[0] + " } catch (e) { return \"caught: \" + e }; return \"none\"";
    std::string r = eval(text.c_str());
    // rfind with start position 0 can only match at 0, so this is a prefix test.
    EXPECT_EQ(r.rfind("caught: ", 0), 0u) << c[0] << " -> " << r;
    EXPECT_NE(r.find(c[1]), std::string::npos) << c[0] << " -> " << r;
  }
}

// Passing a block to the constructor copies the subtree, so setting a.k.v to 2 leaves b.k.v at 1.
// A non-block argument is not thrown: it is logged with the script stack, and the block stays
// empty.
TEST_F(DataBlockScriptTest, ConstructorCopiesDeeplyAndLogsAnInvalidArgument)
{
  EXPECT_EQ(eval(R"(
    local a = DataBlock()
    a.addBlock("k").v = 1
    local b = DataBlock(a)
    a.k.v = 2
    return $"{b.k.v} {a.k.v}"
  )"),
    "1 2");
  LogCapture log;
  // The constructor gets 5, which is not a block, so the block stays empty (0 params) and the log
  // must carry the warning text.
  EXPECT_EQ(eval("local b = DataBlock(5); return b.paramCount()"), "0");
  EXPECT_NE(log.text().find("Invalid parameter in DataBlock constructor, ignoring; cqStack:"), std::string::npos);
}

// The first script returns a view of r.a.b from a function whose local r no longer exists, and the
// view still reads 42.
TEST_F(DataBlockScriptTest, ViewsKeepTheirTreeAliveAndRefuseRemovedBlocks)
{
  // The view outlives the script variable of its root.
  EXPECT_EQ(eval(R"(
    function make() { local r = DataBlock(); r.addBlock("a").addBlock("b").v = 42; return r.a.b }
    local view = make()
    return view.v
  )"),
    "42");
  // Removing, clearing or reloading the tree turns older views of removed blocks into errors;
  // views of blocks that stayed keep working.
  // Views: a = r.a, c = r.a.c, keep = r.keep; the result names the views that still work, in
  // that order, "-" for each one that raises the error.
  const char *changes[][2] = {
    {"r.removeBlock(\"a\")", "- - keep"},
    {"r.removeBlockById(0)", "- - keep"},
    {"r.a <- null", "- - keep"},
    {"r.clearData()", "- - -"},
    {"r.reset()", "- - -"},
    {"r.loadFromText(\"z:i=1\", 5)", "- - -"},
    {"r.setFrom(DataBlock())", "- - -"},
    {"r.a = DataBlock()", "a - keep"},
    {"r.a.clearData()", "a - keep"},
    {"r.removeParam(\"p\")", "a c keep"},
    {"r.addNewBlock(\"a\")", "a c keep"},
  };
  // Every case builds a fresh tree, so changes never carry over. Errors other than the
  // removed-block one are rethrown, so only that error turns a name into "-".
  for (auto &ch : changes)
  {
    std::string text = std::string(R"(
      local r = DataBlock()
      local a = r.addBlock("a")
      local c = a.addBlock("c")
      local keep = r.addBlock("keep")
      )") + ch[0] + R"(
      local res = ""
      foreach (pair in [["a", a], ["c", c], ["keep", keep]]) {
        local name = pair[0]
        try { pair[1].x = 3 } catch (e) { if (e != "DataBlock view of a removed block") throw e; name = "-" }
        res += (res == "" ? "" : " ") + name
      }
      return res)";
    // Assigning a new block to r.a keeps view a but drops its child c, while clearing, resetting,
    // reloading or setFrom on r invalidates every view.
    EXPECT_EQ(eval(text.c_str()), ch[1]) << ch[0];
  }
}

// foreach over b yields a, b, c in file order. On dup, whose only entries are two blocks named x,
// it runs zero times. m % "x" gives the two params (1 and 2). dup % "x" gives both blocks, and a
// non-string name gives an empty list.
TEST_F(DataBlockScriptTest, ModuloAndForeachFollowTheFileOrder)
{
  EXPECT_EQ(eval(R"(
    local b = DataBlock()
    b.loadFromText("a{}\nb:i=1\nc:t=\"x\"\n", 20)
    local keys = []
    foreach (k, v in b) keys.append(k)
    local dup = DataBlock()
    dup.loadFromText("x{}\nx{}\n", 8)
    local n = 0
    foreach (k, v in dup) n++
    local m = DataBlock()
    m.loadFromText("x:i=1\nx:i=2\nx{}\n", 18)
    local vals = m % "x"
    return $"{keys.reduce(@(a, k) a + k)} {n} {vals.len()} {vals[0]}{vals[1]} {(dup % "x").len()} {(dup % 3).len()}"
  )"),
    "abc 0 2 12 2 0");
}

// A negative length or one past the text is clamped, the load succeeds and replaces x with a
// (count 1). With no length or null text the load succeeds but leaves the block empty (count 0).
// Length 3 cuts "a:i=1" short and fails. Only a prefix is compared because the ERR case carries a
// message after it.
TEST_F(DataBlockScriptTest, LoadFromTextClampsTheLengthAndReportsLines)
{
  const char *cases[][2] = {
    {"b.loadFromText(\"a:i=1\", -7)", "true 1"},
    {"b.loadFromText(\"a:i=1\", 1000000)", "true 1"},
    {"b.loadFromText(\"a:i=1\")", "true 0"},
    {"b.loadFromText(null, 50)", "true 0"},
    {"b.loadFromText(\"a:i=1\", 3)", "ERR"},
  };
  for (auto &c : cases)
  {
    std::string text = std::string("local b = DataBlock(); b.x = 5; local r = ") + c[0] + "; return $\"{r} {b.paramCount()}\"";
    std::string r = eval(text.c_str());
    EXPECT_EQ(r.substr(0, strlen(c[1])), c[1]) << c[0];
  }
  std::string err = eval("local b = DataBlock(); return b.loadFromText(\"a{\\nb:i=1\\nc:zz=1\\n\", 17)");
  EXPECT_EQ(err.rfind("ERR: Failed to load BLK\n[", 0), 0u) << err;
  EXPECT_NE(err.find("3"), std::string::npos) << err;
}

TEST_F(DataBlockScriptTest, LoadFromFileTryLoadAndSave)
{
  // The directory name includes the process id so that concurrent test processes do not share
  // files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pvblk_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes both streams, which flushes them before the script reads the files.
    std::ofstream(dir / "good.blk") << "a:i=1\nsub{ s:t=\"v\" }\n";
    std::ofstream(dir / "bad.blk") << "a:i=1\nb:i=notanumber\n";
  }
  std::string d = dir.string();
  std::string text = "local d = \"" + d + "\"\n" + R"(
    local b = DataBlock()
    local r = []
    r.append(b.load(d + "/good"))
    r.append(b.sub.s)
    r.append(b.tryLoad(d + "/missing"))
    try { b.load(d + "/bad.blk"); r.append("loaded") } catch (e) { r.append(e) }
    r.append(b.paramCount())
    b.loadFromText("q:i=3", 5)
    r.append(b.saveToTextFile(d + "/out.blk"))
    local c = DataBlock()
    c.load(d + "/out.blk")
    r.append(c.q)
    return r.reduce(@(a, x) $"{a}|{x}")
  )";
  std::string r = eval(text.c_str());
  // The result shows that "good" without an extension loads good.blk. tryLoad of a missing file
  // gives false without throwing, and load of bad.blk throws. Only the first 16 characters are
  // compared because the error text follows them.
  EXPECT_EQ(r.substr(0, 16), "true|v|false|Fai") << r;
  EXPECT_NE(r.find("Failed to load '" + d + "/bad.blk':\n["), std::string::npos) << r;
  EXPECT_NE(r.find("line 2 of"), std::string::npos) << r; // the line of the bad value
  // The failed load leaves the block with 0 params, and the saved q=3 survives a save and reload.
  EXPECT_EQ(r.substr(r.size() - 9), "|0|true|3") << r;
  std::string missing = eval(("try { DataBlock().load(\"" + d + "/missing\") } catch (e) { return e }").c_str());
  EXPECT_EQ(missing.rfind("Failed to load '" + d + "/missing'", 0), 0u) << missing;
  std::filesystem::remove_all(dir);
}

// A p4 param has no script value, so it reads as null. Out-of-range indices give null, the root
// block has no name, and findParam gives index 1 for n.
TEST_F(DataBlockScriptTest, ParamValueKindsAndNames)
{
  EXPECT_EQ(eval(R"(
    local b = DataBlock()
    b.loadFromText("p4:p4=1,2,3,4\nn:i=3\n", 21)
    return $"{b.getParamValue(0)} {b.getParamValue(9)} {b.getParamName(1)} {b.getParamName(5)} {b.getBlockName()} {b.findParam("n")} {b.paramExists("zz")}"
  )"),
    "null null n null null 1 false");
}

// setFrom(r.a) gives r the content of a, so r.b.v is 5. Assigning r2 under its own child copies r2
// as it stood, so r2.a.c.a.v reads 1.
TEST_F(DataBlockScriptTest, SetFromAnAncestorOrDescendantIsSafe)
{
  EXPECT_EQ(eval(R"(
    local r = DataBlock()
    r.addBlock("a").addBlock("b").v = 5
    r.setFrom(r.a)
    local r2 = DataBlock()
    r2.addBlock("a").v = 1
    r2.a.c = r2
    return $"{r.b.v} {r2.a.c.a.v}"
  )"),
    "5 1");
}
// Script text that renders a math value as "x,y[,z]" / "r,g,b,a" / four rows of a matrix.
const char *const SHOW = R"(
  local function show(v) {
    if (v == null) return "null"
    if (v instanceof Point2) return $"{v.x},{v.y}"
    if (v instanceof Point3) return $"{v.x},{v.y},{v.z}"
    if (v instanceof Color4) return $"{v.r},{v.g},{v.b},{v.a}"
    if (v instanceof TMatrix) return $"{show(v[0])};{show(v[1])};{show(v[2])};{show(v[3])}"
    return v.tostring()
  }
)";

TEST_F(DataBlockScriptTest, MathParamsReadAsValueInstances)
{
  // Every math kind read from text through getParamValue, a field read and the modulo operator.
  struct Case
  {
    const char *blk, *expr, *want;
  };
  // Colours come back as channel/255: 128/255 is about 0.501961 and 51/255 is 0.2. A p4 param
  // reads as null. The doubled backslash becomes \n inside the script string, which gives two v
  // lines.
  const Case cases[] = {
    {"v:p2=1.5,-2", "b.getParamValue(0)", "1.5,-2"},
    {"v:p3=1,2,3.25", "b.v", "1,2,3.25"},
    {"v:ip2=7,-8", "b.v", "7,-8"},
    {"v:ip3=1,-2,3", "b.getParamValue(0)", "1,-2,3"},
    {"v:c=255,0,0,128", "b.v", "1,0,0,0.501961"},
    {"v:c=0,51,255,255", "b.v", "0,0.2,1,1"},
    {"v:m=[[1,2,3] [4,5,6] [7,8,9] [10,11,12]]", "b.v", "1,2,3;4,5,6;7,8,9;10,11,12"},
    {"v:p4=1,2,3,4", "b.v", "null"},
    {"v:p3=1,2,3\\nv:p3=4,5,6", "(b % \"v\")[1]", "4,5,6"},
  };
  for (const Case &c : cases)
  {
    // The blk text is placed inside a script string literal, so its quotes and escapes must be
    // valid script syntax.
    std::string text = std::string(SHOW) + "local t = \"" + c.blk + "\"\nlocal b = DataBlock()\nb.loadFromText(t, t.len())\nreturn show(" + c.expr + ")";
    EXPECT_EQ(eval(text.c_str()), c.want) << c.blk;
  }
}

// set returns the param index: p2 is 0, p3 is 1 (the second setPoint3 overwrites it) and tm is 2.
// add always appends (3, 4, 5). setIPoint3 truncates 1.9 and -2.9 to 1 and -2 at index 6, and
// addIPoint3 appends at 7. setPoint3 on the Point2 param p2 returns -1 and writes nothing, leaving
// 8 params.
TEST_F(DataBlockScriptTest, MathGettersSettersAndAddersRoundTripThroughATextFile)
{
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pvblkmath_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "m.blk").string();
  std::string text = std::string(SHOW) + "local f = \"" + file + "\"\n" + R"(
    local b = DataBlock()
    local r = []
    r.append(b.setPoint2("p2", Point2(1.5, -2)))
    r.append(b.setPoint3("p3", Point3(1, 2, 3)))
    r.append(b.setPoint3("p3", Point3(4, 5, 6)))
    local m = TMatrix(); m.setcol(3, 7, 8, 9)
    r.append(b.setTm("tm", m))
    r.append(b.addPoint2("p2", Point2(3, 4)))
    r.append(b.addPoint3("q3", Point3(0.5, 0, 0)))
    r.append(b.addTm("tm", TMatrix()))
    r.append(b.setIPoint3("ip", Point3(1.9, -2.9, 3)))
    r.append(b.addIPoint3("ip", Point3(4, 5, 6)))
    r.append(b.setPoint3("p2", Point3(0, 0, 0)))
    r.append(b.saveToTextFile(f))
    local c = DataBlock()
    c.load(f)
    local d = DataBlock()
    r.append(show(c.getPoint2("p2", Point2(0, 0))))
    r.append(show(c.getPoint3("p3", Point3(0, 0, 0))))
    r.append(show(c.getTm("tm", TMatrix())))
    r.append(show(c.getIPoint3("ip", Point3(0, 0, 0))))
    r.append(show(c.getParamValue(c.paramCount() - 1)))
    r.append(show(d.getPoint2("none", Point2(9, 8))))
    r.append(show(d.getPoint3("none", Point3(9, 8, 7))))
    r.append(show(d.getIPoint3("none", Point3(9.7, -8.7, 7))))
    r.append(show(c.getPoint3("p2", Point3(5, 5, 5))))
    r.append(c.paramCount())
    return r.reduce(@(a, x) $"{a} {x}")
  )";
  // After reloading, each getter returns the first param of its name. Missing names return the
  // defaults, with the integer default 9.7, -8.7 truncated to 9, -8. getPoint3 on the Point2 param
  // returns its default, 5,5,5.
  EXPECT_EQ(eval(text.c_str()),
            "0 1 1 2 3 4 5 6 7 -1 true 1.5,-2 4,5,6 1,0,0;0,1,0;0,0,1;7,8,9 1,-2,3 4,5,6 9,8 9,8,7 9,-8,7 5,5,5 8");
  std::filesystem::remove_all(dir);
}

// = replaces a in place at index 0, while <- appends two c params at indices 1 and 2, and m lands
// at 3. Writing a Point3 over the Point2 a changes nothing and raises no error.
TEST_F(DataBlockScriptTest, MathFieldWritesPickTheParamKind)
{
  EXPECT_EQ(eval((std::string(SHOW) + R"(
    local b = DataBlock()
    b.a = Point2(1, 2)
    b.a = Point2(3, 4)
    b.c <- Point3(1, 2, 3)
    b.c <- Point3(4, 5, 6)
    local m = TMatrix(); m.setcol(3, 1, 1, 1)
    b.m = m
    b.a = Point3(0, 0, 0)
    return $"{b.paramCount()} {show(b.a)} {show(b.getParamValue(1))} {show(b.getParamValue(2))} {show(b.m[3])} {b.findParam("a")}"
  )").c_str()),
            "4 3,4 1,2,3 4,5,6 1,1,1 0");
}

TEST_F(DataBlockScriptTest, WrongMathArgumentsAreRefused)
{
  struct Case
  {
    const char *script, *want;
  };
  // Colour values cannot be fields, and typed members refuse the wrong class with the generic
  // argument error, while the integer-point members answer null.
  const Case cases[] = {
    {"local b = DataBlock(); b.x = Color4(1, 0, 0, 1); return b.paramCount()", "ERR: Invalid instance type passed as value of 'x'"},
    {"local b = DataBlock(); b.x <- Color4(1, 0, 0, 1); return b.paramCount()", "ERR: Invalid instance type passed as value of 'x'"},
    {"local b = DataBlock(); b.x = Color3(); return b.paramCount()", "ERR: Invalid instance type passed as value of 'x'"},
    {"return DataBlock().getPoint3(\"x\", Point2(0, 0))", "ERR: Incorrect function argument"},
    {"return DataBlock().getPoint2(\"x\", [1, 2])", "ERR: Incorrect function argument"},
    {"return DataBlock().getTm(\"x\", Point3())", "ERR: Incorrect function argument"},
    {"return DataBlock().setPoint3(\"x\", Point2())", "ERR: Incorrect function argument"},
    {"return DataBlock().addTm(1, TMatrix())", "ERR: Incorrect function argument"},
    {"return DataBlock().setPoint2(\"x\", null)", "ERR: Incorrect function argument"},
    // The integer-point members give null for a second argument that is not a Point3 and write nothing.
    {"local b = DataBlock(); return [b.setIPoint3(\"x\", Point2()), b.addIPoint3(\"x\", 5), b.getIPoint3(\"x\", null), b.paramCount()].reduce(@(a, x) $\"{a} {x}\")", "null null null 0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.script), c.want) << c.script;
}

} // namespace

/*
 * Checks host variables and constants bound into a script table. The fixture prepares the table
 * cfg, then binds its own fields (integers, a float, a bool, a read-only integer and two
 * fixed-size string buffers) along with several constants. Scripts read and write through cfg, and
 * the tests check host-side values, conversion rules, refusals with their exact error texts, and
 * that bound records copied, moved or forged elsewhere are rejected. The later tests build records
 * by hand with getBoundVarInfo to reach class members and invalid type and access combinations.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeClass.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

using namespace pivontest;

namespace
{
class BoundVarTest : public PivonVmTest
{
protected:
  int32_t speed = 10;
  float scale = 1.5f;
  bool enabled = false;
  int32_t readOnly = 3;
  // Capacity 3: assigning "abcdef" keeps "abc".
  ScriptStringVar<3> shortText;
  ScriptStringVar<32> title;
  PivonObject cfg;

  void SetUp() override
  {
    PivonVmTest::SetUp();
    cfg = PivonVM::newTable();
    root().setSlot("cfg", cfg);
    // The table is prepared before anything is bound to it. A second prepare keeps the same
    // delegate, as a later test shows.
    prepare_bound_var_table(cfg);
    bind_script_var(cfg, "speed", &speed);
    bind_script_var(cfg, "scale", &scale);
    bind_script_var(cfg, "enabled", &enabled);
    bind_script_var(cfg, "readOnly", &readOnly, VAR_ACCESS_READ_ONLY);
    // String buffers are bound through their base object rather than by address.
    bind_script_var(cfg, "shortText", shortText.base());
    bind_script_var(cfg, "title", title.base());
    bind_script_const(cfg, "LIMIT", int32_t(-7));
    bind_script_const(cfg, "RATIO", 0.25f);
    bind_script_const(cfg, "ON", true);
    bind_script_const(cfg, "NAME", "velkrin");
    bind_script_const(cfg, "PTR", PVUserPointer(&speed));
  }
  void TearDown() override
  {
    // The fixture's reference to cfg is released before the base teardown runs.
    cfg.reset();
    PivonVmTest::TearDown();
  }
  PivonObject eval(const char *expr)
  {
    PivonObject res;
    EXPECT_TRUE(run((std::string("return ") + expr).c_str(), &res)) << expr << ": " << last_error();
    return res;
  }
};

TEST_F(BoundVarTest, ScriptsReadHostVariablesAndConstants)
{
  EXPECT_EQ(eval("cfg.speed").asInteger(), 10);
  speed = 25;
  // Reads are live: a host change made after binding shows up in the next script read.
  EXPECT_EQ(eval("cfg.speed").asInteger(), 25);
  EXPECT_FLOAT_EQ(eval("cfg.scale").asFloat(), 1.5f);
  EXPECT_EQ(eval("cfg.enabled").valueType(), OT_BOOL);
  EXPECT_FALSE(eval("cfg.enabled").asBool());
  EXPECT_EQ(eval("cfg.readOnly").asInteger(), 3);
  EXPECT_EQ(eval("cfg.LIMIT").asInteger(), -7);
  EXPECT_FLOAT_EQ(eval("cfg.RATIO").asFloat(), 0.25f);
  EXPECT_TRUE(eval("cfg.ON").asBool());
  EXPECT_STREQ(eval("cfg.NAME").asString(), "velkrin");
  EXPECT_EQ(eval("cfg.PTR").handle()._unVal.pUserPointer, &speed);
  EXPECT_STREQ(cfg.boundVarTypeName("scale"), "float");
  // An unbound name has no type name and gives nullptr.
  EXPECT_EQ(cfg.boundVarTypeName("nothing"), nullptr);
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(BoundVarTest, ScriptsWriteHostVariables)
{
  struct Case
  {
    const char *assign;
    const char *read;   // the variable read back, as text
  } cases[] = {
    {"cfg.speed = 42", "42"},
    {"cfg.speed = 3.9", "3"},
    {"cfg.speed = true", "1"},
    {"cfg.speed = \"x\"", "0"}, // a string stores 0
    {"cfg.scale = 2", "2"},
    {"cfg.scale = \"x\"", "0"},
    {"cfg.enabled = true", "true"},
    {"cfg.enabled = 1", "false"}, // only the bool true is true
    {"cfg.shortText = \"abcdef\"", "abc"},
    {"cfg.title = \"main menu\"", "main menu"},
  };
  for (const Case &c : cases)
  {
    ASSERT_TRUE(run(c.assign)) << c.assign << ": " << last_error();
    // The read-back expression is the text before the first space, e.g. "cfg.speed" from
    // "cfg.speed = 42".
    std::string name = std::string(c.assign).substr(0, std::string(c.assign).find(' '));
    EXPECT_STREQ(eval((name + ".tostring()").c_str()).asString(), c.read) << c.assign;
  }
  // These are the values left by the last write to each variable in the table.
  EXPECT_EQ(speed, 0);
  EXPECT_FLOAT_EQ(scale, 0.0f);
  EXPECT_FALSE(enabled);
  EXPECT_STREQ(shortText.str(), "abc");
  EXPECT_STREQ(title.str(), "main menu");
  // A value the buffer cannot take is refused.
  EXPECT_FALSE(run("cfg.title = 5"));
  EXPECT_STREQ(title.str(), "main menu");
}

TEST_F(BoundVarTest, ConstantsAndReadOnlyVariablesRefuseWrites)
{
  // The refusal text names the variable being written.
  const char *const refused[][2] = {
    {"cfg.readOnly = 1", "setVar(): Cannot write to constant: readOnly"},
    {"cfg.LIMIT = 1", "setVar(): Cannot write to constant: LIMIT"},
    {"cfg.NAME = \"x\"", "setVar(): Cannot write to constant: NAME"},
  };
  for (const auto &c : refused)
  {
    EXPECT_FALSE(run(c[0])) << c[0];
    EXPECT_EQ(last_error(), c[1]);
  }
  EXPECT_EQ(readOnly, 3);
  // The refusal is a script error that traps catch.
  EXPECT_STREQ(eval("(function() { try { cfg.LIMIT = 2 } catch (e) { return e } })()").asString(),
    "setVar(): Cannot write to constant: LIMIT");
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(BoundVarTest, UnboundKeysAreOrdinaryMissingSlots)
{
  // An unbound key gives the VM's usual missing-index error. rawin("speed") being false shows that
  // bound names are not raw slots of the table.
  EXPECT_FALSE(run("return cfg.unknown"));
  EXPECT_EQ(last_error(), "the index 'unknown' does not exist");
  EXPECT_TRUE(run("cfg.plain <- 5"));
  EXPECT_EQ(eval("cfg.plain").asInteger(), 5);
  EXPECT_EQ(eval("cfg.rawin(\"speed\")").asBool(), false);
}

TEST_F(BoundVarTest, CopiedOrMovedRecordsCannotMakeTheHostWrite)
{
  // The script copies the record of cfg.speed into a table of its own that borrows cfg's
  // delegate, and under another name in cfg itself.
  ASSERT_TRUE(run(R"(
    ::mine <- {}
    ::mine.setdelegate(cfg.getdelegate())
    ::mine._vspeed <- cfg._vspeed
  )"));
  // Whether used through another table or under another name, the copied record is refused for
  // both writes and reads, and speed keeps 10.
  EXPECT_FALSE(run("mine.speed = 99"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
  EXPECT_FALSE(run("return mine.speed"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
  EXPECT_EQ(speed, 10);

  // A userdata the script did not get from the host is no record either.
  ASSERT_TRUE(run("cfg._vspeed = cfg._vspeed")); // itself: still valid
  EXPECT_EQ(eval("(cfg.speed = 11)").asInteger(), 11);
  // The forged record points at readOnly as a plain integer variable; it is still refused, and
  // readOnly stays 3.
  cfg.newUserDataSlot("_vforged", sizeof(BoundVarInfo)); // untagged, like any other userdata
  PVUserPointer data = nullptr;
  ASSERT_TRUE(cfg.rawUserDataSlot("_vforged", &data));
  BoundVarInfo *forged = static_cast<BoundVarInfo *>(data);
  forged->value = uint64_t(uintptr_t(&readOnly));
  forged->type = BOUND_VAR_INT;
  EXPECT_FALSE(run("cfg.forged = 77"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
  EXPECT_EQ(readOnly, 3);
}

// A bound class whose member is a record with an offset: copied into a table it would be an
// absolute address there.
struct Native
{
  int64_t pad;
  int32_t hp;
};
int classTag;

// The record's value is an offset into Native, and the instance carries &n, so script writes land
// in n.hp (5 becomes 8).
TEST_F(BoundVarTest, ClassMemberRecordsWorkOnInstancesOnly)
{
  PivonObject cls;
  ASSERT_TRUE(register_native_class(v, cls, &classTag, "Native", nullptr));
  BoundVarInfo &r = getBoundVarInfo(cls, "hp");
  r.value = offsetof(Native, hp);
  r.type = BOUND_VAR_INT;
  r.typeName = "int";
  prepare_bound_var_class(cls);
  Native n{0, 5};
  ASSERT_TRUE(create_native_instance(v, "Native", &n, nullptr));
  PivonObject inst;
  inst.attachToStackValue(-1);
  pv_pop(v, 1);
  root().setSlot("inst", inst);
  EXPECT_EQ(eval("inst.hp").asInteger(), 5);
  EXPECT_EQ(eval("(inst.hp = 8)").asInteger(), 8);
  EXPECT_EQ(n.hp, 8);
  EXPECT_STREQ(inst.boundVarTypeName("hp"), "int");

  // The class record copied into cfg is refused instead of being used with cfg.
  ASSERT_TRUE(run("::cfg._vhp <- Native._vhp"));
  EXPECT_FALSE(run("cfg.hp = 1"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
  // An instance without a native pointer has no variable to write.
  PivonObject empty = PivonVM::newInstance(cls);
  root().setSlot("empty", empty);
  EXPECT_FALSE(run("empty.hp = 1"));
  EXPECT_EQ(last_error(), "Incorrect function argument");
}

TEST_F(BoundVarTest, PrepareKeepsAnExistingSetterAndGetBoundVarInfoReusesRecords)
{
  PivonObject d = cfg.delegateTable();
  // Preparing again keeps the existing delegate. getBoundVarInfo returns the same record for a
  // name, and for a non-table it throws PivonError.
  prepare_bound_var_table(cfg);
  EXPECT_EQ(cfg.delegateTable().handle()._unVal.raw, d.handle()._unVal.raw);
  BoundVarInfo &a = getBoundVarInfo(cfg, "speed");
  BoundVarInfo &b = getBoundVarInfo(cfg, "speed");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.value, uint64_t(uintptr_t(&speed)));
  PivonObject num;
  num.assignInteger(1);
  EXPECT_THROW(getBoundVarInfo(num, "x"), PivonError);
  // Names are used up to 255 characters.
  std::string longName(300, 'n');
  BoundVarInfo &l = getBoundVarInfo(cfg, longName.c_str());
  // A 300-character name resolves to the same record as its first 255 characters.
  EXPECT_EQ(&l, &getBoundVarInfo(cfg, std::string(255, 'n').c_str()));
}

TEST_F(BoundVarTest, InvalidTypeAndAccessCombinationsAreErrors)
{
  // A const string without VAR_ACCESS_CONSTANT, and a string buffer with it, each make the read
  // fail with its own message.
  BoundVarInfo &s = getBoundVarInfo(cfg, "badConst");
  s.type = BOUND_VAR_CONST_STRING;
  s.value = uint64_t(uintptr_t("x"));
  EXPECT_FALSE(run("return cfg.badConst"));
  EXPECT_EQ(last_error(), "getVar(): Invalid type+access: 'const PVChar *' without VAR_ACCESS_CONSTANT");
  BoundVarInfo &b = getBoundVarInfo(cfg, "badBuf");
  b.type = BOUND_VAR_STRING_BUFFER;
  b.access = VAR_ACCESS_CONSTANT;
  EXPECT_FALSE(run("return cfg.badBuf"));
  EXPECT_EQ(last_error(),
    "getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use VAR_ACCESS_READ_ONLY instead)");
  int marker = 0;
  // A user pointer variable reads back as the raw pointer but refuses every write.
  BoundVarInfo &p = getBoundVarInfo(cfg, "ptrVar");
  p.type = BOUND_VAR_USER_POINTER;
  p.value = uint64_t(uintptr_t(&marker));
  EXPECT_EQ(eval("cfg.ptrVar").handle()._unVal.pUserPointer, &marker);
  EXPECT_FALSE(run("cfg.ptrVar = 1"));
  EXPECT_EQ(last_error(), "setVar(): Cannot write to an PVUserPointer: ptrVar");
  EXPECT_EQ(pv_gettop(v), 0);
}
} // namespace

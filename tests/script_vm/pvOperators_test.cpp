/*
 * Tests the script VM's operator primitives for arithmetic, bitwise, comparison, equality, truth,
 * negation, string form and type names. It calls them directly and also runs some opcodes through
 * a closure that holds a single instruction, checking both the results and the error text. The
 * fixture builds strings through the VM and integers and floats as plain values. text() turns any
 * value into a std::string through ToString. Failures are checked through last_error(v), so each
 * failing call is followed by a check of its message.
 */
#include "pvTestAsm.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
class OperatorsTest : public VmInternalsTest
{
protected:
  PVObjectPtr S(const char *s) { return PVObjectPtr(v->NewString(s)); }
  static PVObjectPtr Int(int64_t i) { return PVObjectPtr(i); }
  static PVObjectPtr Flt(float f) { return PVObjectPtr(f); }
  // Converts through the VM's ToString and reads the resulting string's payload; a failed
  // conversion is reported through EXPECT_TRUE.
  std::string text(const PVObject &o)
  {
    PVObjectPtr s;
    EXPECT_TRUE(v->ToString(o, s));
    return s._unVal.pString->_val;
  }
  // Runs one binary instruction on s1 (left) and s2 (right) into s3 and returns s3.
  bool run_binary(PVOpcode op, const PVObjectPtr &l, const PVObjectPtr &r, PVObjectPtr &res, uint8_t c = 0,
    uint64_t features = 0)
  {
    // The proto's features are set from the caller's flags, so a test can turn off behaviour such
    // as string concatenation with '+'; c fills the instruction's extra operand and is 0 by
    // default.
    ProtoSpec s;
    s.nparams = 3;
    s.features = features;
    s.code = {I(op, 3, 2, 1, c), I(OP_RETURN, 1, 3)};
    PVObjectPtr clo = make_closure(v, s);
    return run_closure(v, clo, {l, r}, res);
  }
};

TEST_F(OperatorsTest, IntegerAndFloatArithmetic)
{
  // The int64 minimum drives the wrap and overflow cases, such as MIN / -1 failing while MIN % -1
  // gives 0.
  const int64_t MIN = std::numeric_limits<int64_t>::min();
  struct Case
  {
    int op;
    PVObjectPtr l, r;
    const char *expect; // string form of the result, or the error message
    bool ok;
  } cases[] = {
    {'/', Int(7), Int(2), "3", true},
    {'/', Int(-7), Int(2), "-3", true},
    {'%', Int(-7), Int(2), "-1", true},
    {'%', Flt(7.0f), Int(2), "1", true},
    {'/', Int(-2147483648LL), Int(-1), "2147483648", true},
    {'+', Int(INT64_MAX), Int(1), "-9223372036854775808", true},
    {'*', Int(INT64_MAX), Int(2), "-2", true},
    {'-', Int(MIN), Int(1), "9223372036854775807", true},
    {'/', Int(MIN), Int(-1), "integer overflow", false},
    {'%', Int(MIN), Int(-1), "0", true},
    {'/', Int(1), Int(0), "integer division by zero", false},
    {'%', Int(1), Int(0), "integer modulo by zero", false},
    {'/', Flt(1.0f), Int(0), "float division by zero", false},
    {'%', Flt(1.0f), Flt(-0.0f), "float modulo by zero", false},
    {'/', Flt(1.0f), Flt(std::nanf("")), "float division by zero", false},
    {'+', Int(1), Flt(2.5f), "3.5", true},
    {'+', Int(16777217), Flt(0.0f), "1.67772e+07", true},
    {'+', S("a"), Int(1), "a1", true},
    {'+', Int(1), S("a"), "1a", true},
    {'+', S("x"), PVObjectPtr(), "xnull", true},
    {'-', S("x"), Int(1), "arith op - on between 'string' and 'integer'", false},
  };
  // A success compares the string form of the result; a failure compares the VM's error message
  // instead. ASSERT_EQ stops the test before it reads a result that was never produced.
  for (const Case &c : cases)
  {
    PVObjectPtr res;
    bool ok = v->Arith(c.op, res, c.l, c.r);
    ASSERT_EQ(ok, c.ok) << c.expect;
    if (ok)
      EXPECT_EQ(text(res), c.expect);
    else
      EXPECT_EQ(last_error(v), c.expect);
  }
  // 16777217 is 2^24 + 1, which single precision cannot hold, so the sum rounds to 16777216. The
  // string "1.67772e+07" cannot show this, so the float value is checked directly.
  PVObjectPtr res;
  ASSERT_TRUE(v->Arith('+', res, Int(16777217), Flt(0.0f)));
  EXPECT_EQ(res._unVal.fFloat, 16777216.0f) << "single precision";
}

// Through the opcode both integer and float division by zero give the same "division by zero"
// message, unlike Arith's more specific ones.
TEST_F(OperatorsTest, DivisionInstructionMessages)
{
  PVObjectPtr res;
  EXPECT_FALSE(run_binary(OP_DIV, Int(1), Int(0), res));
  EXPECT_EQ(last_error(v), "division by zero");
  EXPECT_FALSE(run_binary(OP_DIV, Flt(1.0f), Int(0), res));
  EXPECT_EQ(last_error(v), "division by zero");
  EXPECT_FALSE(run_binary(OP_DIV, Int(INT64_MIN), Int(-1), res));
  EXPECT_EQ(last_error(v), "integer overflow");
  ASSERT_TRUE(run_binary(OP_DIV, Int(-7), Int(2), res));
  EXPECT_EQ(res._unVal.nInteger, -3);
  ASSERT_TRUE(run_binary(OP_ADD, Int(INT64_MAX), Int(1), res)) << "wraps without overflow trap";
  EXPECT_EQ(res._unVal.nInteger, INT64_MIN);
  ASSERT_TRUE(run_binary(OP_MUL, Int(3), Flt(0.5f), res));
  EXPECT_EQ(res._unVal.fFloat, 1.5f);
  ASSERT_TRUE(run_binary(OP_ADD, S("a"), Int(1), res));
  EXPECT_EQ(text(res), "a1");
  // With LF_NO_PLUS_CONCAT the same OP_ADD that concatenated above must refuse a string operand.
  EXPECT_FALSE(run_binary(OP_ADD, S("a"), Int(1), res, 0, LF_NO_PLUS_CONCAT));
  EXPECT_EQ(last_error(v), "'+' cannot be applied to string");
}

TEST_F(OperatorsTest, BitwiseOperations)
{
  struct Case
  {
    // Shift counts wrap modulo 64: 1 << 65 shifts by 1 and gives 2. The unsigned shift of -8,
    // whose bits are 0xFFFFFFFFFFFFFFF8, by 60 leaves the top four bits, which is 15.
    int64_t kind, l, r, expect;
  } cases[] = {{BW_SHIFTL, 1, 65, 2}, {BW_SHIFTR, -8, 1, -4}, {BW_USHIFTR, -8, 60, 15}, {BW_AND, 12, 10, 8},
    {BW_OR, 12, 10, 14}, {BW_XOR, 12, 10, 6}, {BW_SHIFTL, 1, 63, INT64_MIN}};
  for (const Case &c : cases)
  {
    PVObjectPtr res;
    ASSERT_TRUE(v->BitwiseOp(c.kind, res, Int(c.l), Int(c.r)));
    EXPECT_EQ(res._unVal.nInteger, c.expect) << c.kind << " " << c.l << " " << c.r;
  }
  PVObjectPtr res;
  // 1 is not one of the bitwise kinds, so the op fails with an internal error.
  EXPECT_FALSE(v->BitwiseOp(1, res, Int(1), Int(1)));
  EXPECT_EQ(last_error(v), "internal vm error bitwise op failed");
  EXPECT_FALSE(v->BitwiseOp(BW_AND, res, Flt(1.0f), Int(1)));
  EXPECT_EQ(last_error(v), "bitwise op between 'float' and 'integer'");
}

TEST_F(OperatorsTest, ComparisonsAndEquality)
{
  const float nan = std::nanf("");
  // Two distinct empty tables show that table equality is identity, not contents.
  PVObjectPtr t1(PVTable::Create(v->_ss, 0)), t2(PVTable::Create(v->_ss, 0));
  struct Case
  {
    int64_t kind;
    PVObjectPtr l, r;
    bool expect;
  } cases[] = {
    {CMP_L, PVObjectPtr(), Int(0), true},
    {CMP_G, S("b"), S("a"), true},
    {CMP_L, S("ab"), S("abc"), true},
    {CMP_LE, Int(2), Flt(2.0f), true},
    {CMP_G, Int(3), Flt(2.5f), true},
    // A NaN is unordered: every ordered comparison with it is false.
    {CMP_L, Flt(nan), Flt(1.0f), false},
    {CMP_GE, Flt(nan), Flt(1.0f), false},
    {CMP_G, Int(1), Flt(nan), false},
    {CMP_LE, Flt(nan), Flt(nan), false},
  };
  for (const Case &c : cases)
  {
    PVObjectPtr res;
    ASSERT_TRUE(v->CompareOp(c.kind, c.l, c.r, res)) << last_error(v);
    EXPECT_EQ(res._type, OT_BOOL);
    EXPECT_EQ(res._unVal.nInteger != 0, c.expect) << text(c.l) << " kind " << c.kind << " " << text(c.r);
  }
  PVObjectPtr res;
  // The message names the right operand by its value, '1', not by its type.
  EXPECT_FALSE(v->CompareOp(CMP_L, t1, Int(1), res));
  EXPECT_EQ(last_error(v), "comparison between 'table' and '1'");
  // Clears the error so that the next check cannot pass on a stale message.
  v->_lasterror.Null();
  EXPECT_FALSE(v->CompareOp(1, Int(1), Int(2), res)) << "an unknown compare kind fails with a message";
  EXPECT_EQ(last_error(v), "internal vm error compare op failed");
  // CMP_3W answers -1 for less, and also answers -1 whenever either side is NaN, on either side.
  ASSERT_TRUE(v->CompareOp(CMP_3W, Int(1), Int(5), res));
  EXPECT_EQ(res._unVal.nInteger, -1);
  ASSERT_TRUE(v->CompareOp(CMP_3W, Flt(nan), Flt(1.0f), res));
  EXPECT_EQ(res._unVal.nInteger, -1) << "three-way with a NaN answers -1";
  ASSERT_TRUE(v->CompareOp(CMP_3W, Int(1), Flt(nan), res));
  EXPECT_EQ(res._unVal.nInteger, -1);
  ASSERT_TRUE(v->CompareOp(CMP_3W, Flt(1.0f), Flt(nan), res));
  EXPECT_EQ(res._unVal.nInteger, -1);

  struct EqCase
  {
    PVObjectPtr l, r;
    bool expect;
  } eqs[] = {{Int(1), Flt(1.0f), true}, {S("1"), Int(1), false}, {t1, t2, false}, {t1, t1, true},
    {Flt(nan), Flt(nan), false}, {Flt(nan), Flt(1.0f), false}, {Flt(0.0f), Flt(-0.0f), true}, {S("a"), S("a"), true},
    {PVObjectPtr(), PVObjectPtr(), true}, {PVObjectPtr(false), Int(0), false}};
  for (const EqCase &c : eqs)
  {
    // Starts eq at the opposite of the expected answer, so a call that never writes it fails the
    // check.
    bool eq = !c.expect;
    v->IsEqual(c.l, c.r, eq);
    EXPECT_EQ(eq, c.expect) << text(c.l) << " == " << text(c.r);
    PVObjectPtr r;
    // The OP_EQ and OP_NE opcodes must agree with IsEqual and be each other's negation.
    ASSERT_TRUE(run_binary(OP_EQ, c.l, c.r, r));
    EXPECT_EQ(r._unVal.nInteger != 0, c.expect) << "OP_EQ " << text(c.l) << " == " << text(c.r);
    ASSERT_TRUE(run_binary(OP_NE, c.l, c.r, r));
    EXPECT_EQ(r._unVal.nInteger != 0, !c.expect);
  }
}

TEST_F(OperatorsTest, TruthNegationStringFormAndTypeOf)
{
  // Null, 0, -0.0, NaN and false count as false; an empty string and an empty array count as true.
  EXPECT_TRUE(PVVM::IsFalse(PVObjectPtr()));
  EXPECT_TRUE(PVVM::IsFalse(Int(0)));
  EXPECT_TRUE(PVVM::IsFalse(Flt(-0.0f)));
  EXPECT_TRUE(PVVM::IsFalse(Flt(std::nanf(""))));
  EXPECT_TRUE(PVVM::IsFalse(PVObjectPtr(false)));
  EXPECT_FALSE(PVVM::IsFalse(S("")));
  EXPECT_FALSE(PVVM::IsFalse(PVObjectPtr(PVArray::Create(v->_ss, 0))));

  PVObjectPtr res;
  // Negating the int64 minimum wraps back to itself rather than failing.
  ASSERT_TRUE(v->Negate(res, Int(INT64_MIN)));
  EXPECT_EQ(res._unVal.nInteger, INT64_MIN);
  EXPECT_FALSE(v->Negate(res, S("a")));
  EXPECT_EQ(last_error(v), "attempt to negate a string");

  EXPECT_EQ(text(Flt(0.1f)), "0.1");
  EXPECT_EQ(text(Flt(1e20f)), "1e+20");
  EXPECT_EQ(text(Int(3)), "3");
  EXPECT_EQ(text(PVObjectPtr(true)), "true");
  EXPECT_EQ(text(PVObjectPtr()), "null");
  // The address in a table's string form varies, so only the prefix is checked (rfind at 0
  // returning 0).
  EXPECT_EQ(text(PVObjectPtr(PVTable::Create(v->_ss, 0))).rfind("(table : 0x", 0), 0u);

  ASSERT_TRUE(v->TypeOf(Flt(1.0f), res));
  EXPECT_EQ(text(res), "float");
}

TEST_F(OperatorsTest, MetamethodsOfDelegates)
{
  // _add from the delegate answers `this` + 1 as the delegate's native.
  PVNativeClosure *nc = PVNativeClosure::Create(v->_ss,
    [](PVVM *vm) -> int64_t {
      // The native ignores its arguments, pushes 42 and reports one return value, so both the _add
      // and the _cmp lookups answer 42.
      vm->Push(PVObjectPtr(int64_t(42)));
      return 1;
    },
    0);
  PVObjectPtr ncp(nc);
  PVObjectPtr del(PVTable::Create(v->_ss, 0)), obj(PVTable::Create(v->_ss, 0));
  del._unVal.pTable->NewSlot(S("_add"), ncp);
  del._unVal.pTable->NewSlot(S("_cmp"), ncp);
  obj._unVal.pTable->SetDelegate(del._unVal.pTable);
  PVObjectPtr res;
  ASSERT_TRUE(v->Arith('+', res, obj, Int(1))) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 42);
  int64_t c = 0;
  // Compare passes the _cmp result through unchanged, so c is 42 rather than being clamped to -1,
  // 0 or 1.
  ASSERT_TRUE(v->Compare(obj, PVObjectPtr(PVTable::Create(v->_ss, 0)), c));
  EXPECT_EQ(c, 42);
  // The stack must be back at zero once both metamethod calls return.
  EXPECT_EQ(v->_top, 0);
  obj._unVal.pTable->SetDelegate(nullptr);
}
} // namespace

/*
 * Drives PVFuncState directly: each test emits instructions and checks how the newest one is
 * folded into or merged with the one before it. It also covers the slot limit, outer-variable
 * capture across nested states, literal sharing and building a prototype. The fixture creates a
 * top-level state whose error callback throws CompileFailure, so compile errors become exceptions
 * a test can catch. It adds the 'this' parameter first, so slot 0 is taken before any test runs.
 */
#include "pvTestAsm.h"
#include "script_vm/pvFuncState.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
struct CompileFailure : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// Throwing from the error callback unwinds out of the compiler state; the last test relies on
// deleting the top state to free anything left behind.
void throw_error(void *, const char *msg) { throw CompileFailure(msg); }

class FuncStateTest : public VmInternalsTest
{
protected:
  PVFuncState *fs = nullptr;
  void SetUp() override
  {
    VmInternalsTest::SetUp();
    // If the base setup failed fatally, no state is built; TearDown then deletes a null pointer.
    if (HasFatalFailure())
      return;
    fs = new PVFuncState(v->_ss, nullptr, throw_error, nullptr);
    fs->AddParameter(fs->CreateString("this"));
  }
  void TearDown() override
  {
    delete fs;
    VmInternalsTest::TearDown();
  }
  const PVInstruction &last() { return fs->_instructions.back(); }
  size_t count() { return fs->_instructions.size(); }
};

TEST_F(FuncStateTest, LoadFolds)
{
  // Targets pushed back to back are consecutive slots, which lets two loads merge into one double
  // load: arg1 holds the first literal index 3, and arg2 and arg3 hold the second target and
  // literal 7.
  int64_t t1 = fs->PushTarget(), t2 = fs->PushTarget();
  fs->AddInstruction(OP_LOAD, t1, 3);
  fs->AddInstruction(OP_LOAD, t2, 7);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last().op, OP_DLOAD);
  EXPECT_EQ(last()._arg1, 3);
  EXPECT_EQ(last()._arg2, t2);
  EXPECT_EQ(last()._arg3, 7);
  fs->AddInstruction(OP_LOAD, t1, 3);
  // The load after the double load stays separate, and the one with literal 300 does too, so the
  // count goes from 1 to 3.
  fs->AddInstruction(OP_LOAD, t2, 300);
  EXPECT_EQ(count(), 3u) << "a literal index above 255 does not fit the double load";
}

TEST_F(FuncStateTest, KeyLoadsFoldIntoGetOnlyForTemporaries)
{
  int64_t local = fs->PushLocal(fs->CreateString("k"));
  int64_t obj = fs->PushTarget(), key = fs->PushTarget(), dst = fs->PushTarget();
  // A temporary key loaded from literal 4 and used at once by GET becomes a GETK carrying the
  // literal index in arg1 and GET's last argument in arg3.
  fs->AddInstruction(OP_LOAD, key, 4);
  fs->AddInstruction(OP_GET, dst, obj, key, 1);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last().op, OP_GETK);
  EXPECT_EQ(last()._arg0, dst);
  EXPECT_EQ(last()._arg1, 4);
  EXPECT_EQ(last()._arg2, obj);
  EXPECT_EQ(last()._arg3, 1);
  // Clearing _optimization stops the next instruction from folding with the GETK before it.
  fs->_optimization = false; // a statement boundary
  fs->AddInstruction(OP_LOAD, local, 4);
  fs->AddInstruction(OP_GET, dst, obj, local, 0);
  EXPECT_EQ(count(), 3u) << "a named local as key is not folded";
}

TEST_F(FuncStateTest, NullRunsMergeWithBothCounts)
{
  // Null runs 5..5 and 6..6 touch, so they merge into one run at 5 with count 2.
  fs->AddInstruction(OP_LOADNULLS, 5, 1);
  fs->AddInstruction(OP_LOADNULLS, 6, 1);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last()._arg0, 5);
  EXPECT_EQ(last()._arg1, 2);
  // The run 7..9 touches 5..6, so the merged run becomes 5..9: 2 + 3 = 5.
  fs->AddInstruction(OP_LOADNULLS, 7, 3);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last()._arg1, 5) << "the second run's own count is added";
  fs->AddInstruction(OP_LOADNULLS, 20, 1);
  EXPECT_EQ(count(), 2u) << "runs that do not touch stay apart";
}

TEST_F(FuncStateTest, CompareAndJumpFold)
{
  // The comparison writes slot 4 and the jump tests slot 4, so they become one JCMP: its operands
  // come from the CMP's arg1 and arg2, and the jump offset moves into arg1.
  fs->AddInstruction(OP_CMP, 4, 2, 1, CMP_L);
  fs->AddInstruction(OP_JZ, 4, 9);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last().op, OP_JCMP);
  EXPECT_EQ(last()._arg0, 2);
  EXPECT_EQ(last()._arg1, 9);
  EXPECT_EQ(last()._arg2, 1);
  EXPECT_EQ(last()._arg3, CMP_L);
  // With 255 as the comparison's first operand, no fold happens, and count goes from 1 to 3.
  fs->AddInstruction(OP_CMP, 4, 255, 1, CMP_L);
  fs->AddInstruction(OP_JZ, 4, 9);
  EXPECT_EQ(count(), 3u) << "a right operand in slot 255 cannot move into A";
  fs->AddInstruction(OP_CMP, 4, 2, 1, CMP_L);
  fs->AddInstruction(OP_JZ, 5, 9);
  EXPECT_EQ(count(), 5u) << "a jump on another slot does not take the comparison's place";
}

TEST_F(FuncStateTest, MoveFoldsAndTheNextInstructionStaysApart)
{
  int64_t a = fs->PushTarget(), b = fs->PushTarget();
  // A move out of a freshly loaded temporary retargets the load to a, leaving one instruction.
  fs->AddInstruction(OP_LOADINT, b, 5);
  fs->AddInstruction(OP_MOVE, a, b);
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(last()._arg0, a);
  fs->AddInstruction(OP_MOVE, 7, 8);
  EXPECT_EQ(count(), 2u) << "no fold right after a retargeting fold";
  // The move after the non-folded one merges with it into a double move.
  fs->AddInstruction(OP_MOVE, 9, 10);
  ASSERT_EQ(count(), 2u);
  EXPECT_EQ(last().op, OP_DMOVE);
}

TEST_F(FuncStateTest, TailCallsOnlyInNestedFunctions)
{
  fs->_returnExp = 0;
  fs->AddInstruction(OP_LOADINT, 1, 0);
  fs->AddInstruction(OP_CALL, 2, 1, 3, 1);
  fs->AddInstruction(OP_RETURN, 1, 2);
  // The top-level state keeps the plain call.
  EXPECT_EQ(fs->_instructions[1].op, OP_CALL) << "the main function keeps the call";
  PVFuncState *child = fs->PushChildState(v->_ss);
  child->_returnExp = 0;
  child->AddInstruction(OP_LOADINT, 1, 0);
  child->AddInstruction(OP_CALL, 2, 1, 3, 1);
  child->AddInstruction(OP_RETURN, 1, 2);
  // In a nested state, a call whose result is returned right away becomes a tail call, and the
  // return stays in place.
  EXPECT_EQ(child->_instructions[1].op, OP_TAILCALL);
  EXPECT_EQ(child->_instructions[2].op, OP_RETURN);
  child->AddInstruction(OP_CLOSE, 0, 3);
  child->AddInstruction(OP_RETURN, 0xFF, 0);
  EXPECT_EQ(child->_instructions.back().op, OP_RETURN) << "a return overwrites a close before it";
  // Load, tail call, return and the final return: the close was replaced.
  EXPECT_EQ(child->_instructions.size(), 4u);
  fs->PopChildState();
}

TEST_F(FuncStateTest, DiscardedResultsLoseTheirTarget)
{
  int64_t t = fs->PushTarget();
  fs->AddInstruction(OP_CALL, t, 1, 2, 1);
  // Discarding the target marks the call's result slot as unused with 0xFF.
  fs->DiscardTarget();
  EXPECT_EQ(last()._arg0, 0xFF);
  int64_t u = fs->PushTarget();
  fs->AddInstruction(OP_SET, u, 0, 1, u);
  EXPECT_EQ(last()._arg0, 0xFF) << "a set whose target is its own value slot drops the target";
}

TEST_F(FuncStateTest, SlotLimit)
{
  // Slot 0 holds 'this', so 255 more targets bring the stack size to 256.
  for (int i = 1; i < 256; i++)
    fs->PushTarget();
  EXPECT_EQ(fs->_stacksize, 256);
  try
  {
    // The 257th slot goes through the error callback and arrives here as CompileFailure.
    fs->PushTarget();
    FAIL() << "the 257th slot must fail";
  }
  catch (const CompileFailure &e)
  {
    EXPECT_STREQ(e.what(), "internal compiler error: too many locals");
  }
}

TEST_F(FuncStateTest, OuterVariablesChainThroughEnclosingFunctions)
{
  PVObjectPtr x = fs->CreateString("x"), y = fs->CreateString("y");
  int64_t xs = fs->PushLocal(x);
  PVFuncState *mid = fs->PushChildState(v->_ss);
  PVFuncState *inner = mid->PushChildState(v->_ss);
  // x lives in fs, two levels up. mid records a descriptor pointing at the local slot, inner
  // records one pointing at mid's outer index 0, and the lookup answers inner's index 0.
  EXPECT_EQ(inner->GetOuterVariable(x), 0);
  ASSERT_EQ(mid->_outervalues.size(), 1u);
  EXPECT_EQ(mid->_outervalues[0]._type, otLOCAL);
  EXPECT_EQ(mid->_outervalues[0]._src._unVal.nInteger, xs);
  EXPECT_EQ(inner->_outervalues[0]._type, otOUTER);
  EXPECT_EQ(inner->_outervalues[0]._src._unVal.nInteger, 0);
  // One captured local at or above slot 0 is counted in fs.
  EXPECT_EQ(fs->CountOuters(0), 1);
  EXPECT_EQ(inner->GetOuterVariable(x), 0) << "a second lookup reuses the descriptor";
  EXPECT_EQ(inner->GetOuterVariable(y), -1);
  // The captured local leaves scope with its record kept.
  fs->SetStackSize(1);
  EXPECT_EQ(fs->_outers, 0);
  EXPECT_EQ(fs->_localvarinfos.size(), 1u);
}

TEST_F(FuncStateTest, LiteralsAreSharedAndBuildAPrototype)
{
  PVObjectPtr s = fs->CreateString("hello");
  // Equal strings share one literal index, while integer 1 and float 1.0 get separate indexes.
  EXPECT_EQ(fs->GetConstant(s), 0);
  EXPECT_EQ(fs->GetNumericConstant(int64_t(1)), 1);
  EXPECT_EQ(fs->GetNumericConstant(1.0f), 2) << "1 and 1.0 are different literals";
  EXPECT_EQ(fs->GetConstant(fs->CreateString("hello")), 0);
  fs->_name = fs->CreateString("main");
  fs->AddLineInfos(3, false, true);
  int64_t t = fs->PushTarget();
  // The literal at index 0 is loaded and returned, so running the built closure yields "hello".
  fs->AddInstruction(OP_LOAD, t, 0);
  fs->AddInstruction(OP_RETURN, 1, t);
  fs->PopTarget();
  PVObjectPtr proto(fs->BuildProto());
  PVFunctionProto *f = proto._unVal.pFunctionProto;
  EXPECT_EQ(f->_nliterals, 3);
  EXPECT_STREQ(f->_literals[0]._unVal.pString->_val, "hello");
  EXPECT_EQ(f->_literals[2]._type, OT_FLOAT);
  EXPECT_EQ(f->_nlineinfos, 1);
  // The closure takes a weak reference to the root table as its environment.
  PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  PVObjectPtr clo(PVClosure::Create(v->_ss, f, root)), res;
  ASSERT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
  EXPECT_STREQ(res._unVal.pString->_val, "hello");
}

TEST_F(FuncStateTest, AnErrorInsideNestedStatesFreesThem)
{
  PVFuncState *child = fs->PushChildState(v->_ss);
  PVFuncState *grandchild = child->PushChildState(v->_ss);
  grandchild->CreateString("temporary");
  // Error throws from two levels down; no state is freed here, so only deleting the top state in
  // TearDown releases the nested ones.
  EXPECT_THROW(grandchild->Error("boom"), CompileFailure);
  // TearDown deletes the top state, which frees both children; the context must be empty.
}
} // namespace

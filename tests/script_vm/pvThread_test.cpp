#include "pvTestAsm.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class ThreadTest : public ::testing::Test
{
protected:
  PVVM *v = nullptr;
  void SetUp() override { v = pv_open(64); }
  void TearDown() override
  {
    int64_t live = -1;
    pv_close(v, &live);
    EXPECT_EQ(live, 0);
  }
};

TEST_F(ThreadTest, StackPrimitives)
{
  for (int64_t i = 0; i < 4; i++)
    v->Push(PVObjectPtr(i));
  v->RemoveAt(-1);
  EXPECT_EQ(v->_top, 3);
  EXPECT_EQ(v->Top()._unVal.nInteger, 2);
  EXPECT_EQ(v->StackAt(3)._type, OT_NULL) << "the old top slot is cleared";
  v->RemoveAt(1); // frame slot 0 (the frame base is 0 here)
  EXPECT_EQ(v->StackAt(0)._unVal.nInteger, 1);
  EXPECT_EQ(v->StackFromTop(-1)._unVal.nInteger, 2);
  v->Pop(2);
  EXPECT_EQ(v->_top, 0);
}

TEST_F(ThreadTest, FriendThreadsShareTheRootUntilChanged)
{
  v->_errorhandler = PVObjectPtr(PVNativeClosure::Create(v->_ss, [](PVVM *) -> int64_t { return 0; }, 0));
  PVVM *t = PVVM::Create(v->_ss);
  PVObjectPtr hold(t);
  t->Init(v, 32);
  EXPECT_EQ(t->_roottable._unVal.pTable, v->_roottable._unVal.pTable);
  EXPECT_TRUE(pv_raw_equal(t->_errorhandler, v->_errorhandler));
  t->_roottable = PVTable::Create(v->_ss, 0);
  EXPECT_NE(t->_roottable._unVal.pTable, v->_roottable._unVal.pTable);

  static void *seen;
  static int calls;
  seen = nullptr;
  calls = 0;
  int marker = 0;
  t->_foreignptr = &marker;
  t->_releasehook = [](void *p, int64_t size) -> int64_t {
    seen = p;
    calls++;
    EXPECT_EQ(size, 0);
    return 0;
  };
  hold.Null();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &marker);
  v->_errorhandler.Null();
}

TEST_F(ThreadTest, SourceNamesArePooled)
{
  const char *a = v->LookupSourceName("main.nut");
  std::string copy = "main.nut";
  EXPECT_EQ(v->LookupSourceName(copy.c_str()), a);
  EXPECT_NE(v->LookupSourceName("other.nut"), a);
  EXPECT_STREQ(v->LookupSourceName(nullptr), "");
  EXPECT_EQ(v->_nsourcenames, 3);
}

TEST_F(ThreadTest, StackGrowsAtFrameEntryAndOuterCellsFollow)
{
  // A closure capturing local 1 is made before a deep call grows the stack.
  ProtoSpec deep;
  deep.nparams = 1;
  deep.stacksize = 200; // more than the 64-slot initial stack
  deep.code = {I(OP_LOADINT, 150, 1), I(OP_RETURN, 1, 150)};
  ProtoSpec getter;
  getter.nparams = 1;
  getter.outers = {{otLOCAL, 1}};
  getter.code = {I(OP_GETOUTER, 1, 0), I(OP_RETURN, 1, 1)};
  ProtoSpec outer;
  outer.nparams = 1;
  outer.functions = {build_proto(v, getter), build_proto(v, deep)};
  outer.code = {
    I(OP_LOADINT, 1, 0),
    I(OP_CLOSURE, 2, 0),  // captures s1 while it is open
    I(OP_CLOSURE, 3, 1),
    I(OP_MOVE, 6, 0),
    I(OP_CALL, 5, 3, 6, 1), // the deep call resizes the stack
    I(OP_LOADINT, 1, 77),   // written through the relocated slot
    I(OP_MOVE, 7, 0),
    I(OP_CALL, 6, 2, 7, 1), // getter sees 77 through its open cell
    I(OP_ADD, 6, 5, 6),
    I(OP_RETURN, 1, 6),
  };
  int64_t before = int64_t(v->_stack.size());
  PVObjectPtr clo = make_closure(v, outer), res;
  ASSERT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
  EXPECT_GT(int64_t(v->_stack.size()), before);
  EXPECT_EQ(res._unVal.nInteger, 78);
}
} // namespace

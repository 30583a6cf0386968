#include "pvTestAsm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
class VMTest : public ::testing::Test
{
protected:
  PVVM *v = nullptr;
  void SetUp() override { v = pv_open(1024); }
  void TearDown() override
  {
    int64_t live = -1;
    pv_close(v, &live);
    EXPECT_EQ(live, 0) << "blocks left in the allocation context after close";
  }
  PVObjectPtr str(const char *s) { return PVObjectPtr(v->NewString(s)); }

  // fib(n) = n < 2 ? n : fib(n-1) + fib(n-2), with fib looked up in the root table.
  PVObjectPtr make_fib()
  {
    ProtoSpec s;
    s.nparams = 2;
    s.stacksize = 8;
    s.literals = {str("fib")};
    s.code = {
      I(OP_LOADINT, 2, 2),             // s2 = 2
      I(OP_JCMP, 2, 2, 1, CMP_L),      // if !(n < 2) skip 2
      I(OP_MOVE, 3, 1),                // s3 = n
      I(OP_RETURN, 1, 3),              // return n
      I(OP_PREPCALLK, 3, 0, 0, 4),     // s3 = this.fib, s4 = this
      I(OP_LOADINT, 6, 1),             // s6 = 1
      I(OP_SUB, 5, 6, 1),              // s5 = n - 1
      I(OP_CALL, 3, 3, 4, 2),          // s3 = fib(n-1)
      I(OP_PREPCALLK, 4, 0, 0, 5),     // s4 = this.fib, s5 = this
      I(OP_LOADINT, 7, 2),             // s7 = 2
      I(OP_SUB, 6, 7, 1),              // s6 = n - 2
      I(OP_CALL, 4, 4, 5, 2),          // s4 = fib(n-2)
      I(OP_ADD, 3, 4, 3),              // s3 = s3 + s4
      I(OP_RETURN, 1, 3),
    };
    return make_closure(v, s);
  }
};

TEST_F(VMTest, FibonacciThroughRootTable)
{
  PVObjectPtr fib = make_fib();
  v->_roottable._unVal.pTable->NewSlot(str("fib"), fib);
  PVObjectPtr res;
  ASSERT_TRUE(run_closure(v, fib, {PVObjectPtr(int64_t(25))}, res)) << last_error(v);
  ASSERT_EQ(res._type, OT_INTEGER);
  EXPECT_EQ(res._unVal.nInteger, 75025);
  EXPECT_EQ(v->_top, 0);
  EXPECT_EQ(v->_callsstacksize, 0);
  v->_roottable._unVal.pTable->Clear();
}
} // namespace

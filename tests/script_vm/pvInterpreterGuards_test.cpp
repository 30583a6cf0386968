#include "pvTestAsm.h"

#include <gtest/gtest.h>

namespace
{
// Values held by an instruction's own locals are released when the instruction ends, also
// on the paths that go straight on to the next instruction.
TEST(InterpreterGuards, SlowPathLocalsReleaseTheirValues)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr t(PVTable::Create(v->_ss, 0));
    ProtoSpec s;
    s.nparams = 2;
    s.stacksize = 6;
    s.code = {
      I(OP_LOADINT, 3, 5),                              // missing key
      I(OP_GET, 2, 1, 3, OP_GET_FLAG_NO_ERROR),         // slow lookup, no error
      I(OP_GET, 4, 1, 3, OP_GET_FLAG_NO_ERROR),         // and once more
      I(OP_LOADNULLS, 2, 3),
      I(OP_RETURN, 0xFF),
    };
    PVObjectPtr clo = make_closure(v, s);
    PVObjectPtr res;
    ASSERT_TRUE(run_closure(v, clo, {t}, res)) << last_error(v);
    EXPECT_EQ(t._unVal.pTable->_uiRef, 1u) << "only the test's handle holds the table";
  }
  int64_t live = -1;
  pv_close(v, &live);
  EXPECT_EQ(live, 0);
}

// Instructions that trust what compiled code guarantees refuse other values with an error.
TEST(InterpreterGuards, AppendingToSomethingOtherThanAnArrayRaises)
{
  PVVM *v = pv_open(1024);
  {
    ProtoSpec s;
    s.stacksize = 4;
    s.code = {
      I(OP_LOADINT, 1, 3),
      I(OP_APPENDARRAY, 1, 7, AAT_INT),
      I(OP_RETURN, 0xFF),
    };
    PVObjectPtr clo = make_closure(v, s);
    PVObjectPtr res;
    EXPECT_FALSE(run_closure(v, clo, {}, res));
    EXPECT_EQ(last_error(v), "internal vm error, cannot append to a integer");
    EXPECT_EQ(v->_top, 0);
  }
  int64_t live = -1;
  pv_close(v, &live);
  EXPECT_EQ(live, 0);
}


// A callee whose only reference is a slot that its own default parameters overwrite is
// still entered and run.
TEST(InterpreterGuards, CalleeOverwrittenByItsDefaults)
{
  PVVM *v = pv_open(1024);
  {
    ProtoSpec g;
    g.nparams = 3;
    g.defaultslots = {2, 3};
    g.stacksize = 4;
    g.code = {I(OP_LOADINT, 3, 7), I(OP_RETURN, 1, 3)};
    ProtoSpec s;
    s.stacksize = 8;
    s.functions = {build_proto(v, g)};
    s.code = {
      I(OP_CLOSURE, 5, 0),     // the only reference to g is slot 5
      I(OP_MOVE, 4, 0),
      I(OP_CALL, 1, 5, 4, 1),  // g(this): its defaults go to slots 5 and 6
      I(OP_RETURN, 1, 1),
    };
    PVObjectPtr clo = make_closure(v, s);
    PVObjectPtr res;
    ASSERT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
    ASSERT_EQ(res._type, OT_INTEGER);
    EXPECT_EQ(res._unVal.nInteger, 7);
  }
  int64_t live = -1;
  pv_close(v, &live);
  EXPECT_EQ(live, 0);
}
} // namespace

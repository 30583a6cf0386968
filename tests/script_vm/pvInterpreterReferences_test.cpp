#include "pvTestAsm.h"

#include <gtest/gtest.h>

namespace
{
// Values held by an instruction's own locals are released when the instruction ends, also
// on the paths that go straight on to the next instruction.
TEST(InterpreterReferences, SlowPathLocalsReleaseTheirValues)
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
} // namespace

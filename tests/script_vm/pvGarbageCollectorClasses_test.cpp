/*
 * Checks that the collector frees reference cycles running through classes, instances and userdata
 * delegates, and that it keeps whatever the root table reaches. Weak references taken before the
 * strong handles leave scope show afterwards whether an object survived, because dereferencing one
 * yields OT_NULL once its object is gone.
 */
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvClass.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"
#include "script_vm/pvVM.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

namespace
{
class GCClassTest : public VmInternalsTest
{
protected:
  PVObjectPtr str(const char *s) { return PVObjectPtr(v->NewString(s)); }
  PVObjectPtr weak(const PVObjectPtr &o)
  {
    // The weak reference is created from the VM's allocation context and tagged with the object's
    // type.
    return PVObjectPtr(o._unVal.pRefCounted->GetWeakRef(ss->_alloc_ctx, o._type, 0));
  }
};

TEST_F(GCClassTest, ClassInstanceAndUserdataCyclesAreCollected)
{
  PVObjectPtr wc, wi, wu;
  {
    // class -> static member -> instance -> field -> class; a derived class keeps its base.
    PVObjectPtr base(PVClass::Create(ss, nullptr));
    ASSERT_TRUE(base._unVal.pClass->NewSlot(ss, str("f"), PVObjectPtr(), false));
    PVObjectPtr c(PVClass::Create(ss, base._unVal.pClass));
    PVObjectPtr inst(c._unVal.pClass->CreateInstance());
    ASSERT_TRUE(inst._unVal.pInstance->Set(str("f"), c));
    ASSERT_TRUE(c._unVal.pClass->NewSlot(ss, str("one"), inst, true));
    wc = weak(base);
    wi = weak(inst);
    // userdata -> delegate -> userdata
    PVObjectPtr ud(PVUserData::Create(ss, 16));
    PVObjectPtr d(PVTable::Create(ss, 0));
    d._unVal.pTable->NewSlot(str("ud"), ud);
    ASSERT_TRUE(ud._unVal.pUserData->SetDelegate(d._unVal.pTable));
    wu = weak(ud);
  }
  // Before collection the class survives: its cycles keep the reference counts above zero even
  // though no handle is left.
  EXPECT_EQ(pv_deref_weak(wc)._type, OT_CLASS);
  // The cycles hold at least five objects: the two classes, the instance, the userdata and the
  // delegate table.
  EXPECT_GE(pv_collectgarbage(v), 5);
  EXPECT_EQ(pv_deref_weak(wc)._type, OT_NULL);
  EXPECT_EQ(pv_deref_weak(wi)._type, OT_NULL);
  EXPECT_EQ(pv_deref_weak(wu)._type, OT_NULL);
}

TEST_F(GCClassTest, ReachableClassKeepsItsMembersAndInstances)
{
  PVObjectPtr c(PVClass::Create(ss, nullptr));
  ASSERT_TRUE(c._unVal.pClass->NewSlot(ss, str("f"), PVObjectPtr(), false));
  PVObjectPtr t(PVTable::Create(ss, 0));
  t._unVal.pTable->NewSlot(str("self"), t);
  ASSERT_TRUE(c._unVal.pClass->NewSlot(ss, str("m"), t, true));
  PVObjectPtr inst(c._unVal.pClass->CreateInstance());
  ASSERT_TRUE(inst._unVal.pInstance->Set(str("f"), inst));
  v->_roottable._unVal.pTable->NewSlot(str("inst"), inst);
  t.Null();
  c.Null();
  // The rooted instance reaches its class, and the class reaches its static member, so nothing is
  // collected.
  EXPECT_EQ(pv_collectgarbage(v), 0);
  PVObjectPtr m;
  ASSERT_TRUE(inst._unVal.pInstance->Get(str("m"), m)) << "the class of a rooted instance keeps its members";
  EXPECT_EQ(m._type, OT_TABLE);
  v->_roottable._unVal.pTable->Remove(str("inst"));
  inst.Null();
  m.Null();
  // With the root entry removed, the instance, its class and the self-referencing table are freed,
  // which makes at least three objects.
  EXPECT_GE(pv_collectgarbage(v), 3);
}
} // namespace

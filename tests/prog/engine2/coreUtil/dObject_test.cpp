/*
 * Checks DObject's class identity queries, its reference counting and the registry of live objects
 * that dump_lost_objects reports. A derived TestObject counts destructor runs in a shared atomic,
 * so tests can see exactly when the last delRef deletes the object. The allocator's live-block
 * count shows that its memory is returned. The registry test captures the log and compares it with
 * report lines built from each object's own name, address and count.
 */
#include "prog/engine2/coreUtil/dObject.h"

#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Counts TestObject destructor runs; each test that reads it resets it first.
std::atomic<int> destroyed{0};

struct TestObject : DObject
{
  ~TestObject() override { destroyed++; }
  const char *className() const override { return "TestObject"; }
};
} // namespace

TEST(DObject, ClassIdentity)
{
  DObject base;
  EXPECT_TRUE(base.isClass(DObject::CLASS_ID));
  // Besides CLASS_ID, the literal 1 is accepted while 0 and 2 are not.
  EXPECT_TRUE(base.isClass(1));
  EXPECT_FALSE(base.isClass(0));
  EXPECT_FALSE(base.isClass(2));
  EXPECT_STREQ(base.className(), "DObject");
  EXPECT_EQ(base.getClassData(), 0);
  EXPECT_EQ(base.getRefCount(), 0);

  // A derived class keeps the identifier test and answers its own name.
  TestObject derived;
  const DObject &asBase = derived;
  EXPECT_TRUE(asBase.isClass(1));
  EXPECT_FALSE(asBase.isClass(0));
  EXPECT_STREQ(asBase.className(), "TestObject");
}

TEST(DObject, LastReleaseDeletesAndReturnsTheMemory)
{
  destroyed = 0;
  int blocksBefore = mem_get_ptr_count(false);
  DObject *obj = new TestObject;
  // Creating the object adds exactly one live block, which the final delRef must give back.
  EXPECT_EQ(mem_get_ptr_count(false), blocksBefore + 1);

  // addRef and delRef return the count after the change: 1, 2, then 1. Destruction happens only
  // when the count reaches 0.
  EXPECT_EQ(obj->addRef(), 1);
  EXPECT_EQ(obj->addRef(), 2);
  EXPECT_EQ(obj->delRef(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(obj->delRef(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mem_get_ptr_count(false), blocksBefore);
}

TEST(DObject, ReferenceCountIsAtomic)
{
  destroyed = 0;
  DObject *obj = new TestObject;
  // This reference keeps the count at least 1 throughout, so no worker's delRef can reach zero and
  // delete the object in the middle of the loop.
  obj->addRef(); // held by the test
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([obj] {
      for (int i = 0; i < 10000; i++)
      {
        obj->addRef();
        obj->delRef();
      }
    });
  for (auto &th : threads)
    th.join();
  // 4 threads each do 10000 paired increments and decrements, so any lost update would leave the
  // count other than 1.
  EXPECT_EQ(obj->getRefCount(), 1);
  EXPECT_EQ(destroyed, 0);
  obj->delRef();
  EXPECT_EQ(destroyed, 1);
}

namespace
{
std::string dumped()
{
  LogCapture cap;
  log_setup_time_prefix(false, false, 0); // debug lines without time stamps carry no prefix
  dump_lost_objects();
  std::string text = cap.text();
  // Restores time prefixes so that output after this helper is unaffected.
  log_setup_time_prefix(true, false, 0);
  return text;
}

std::string entry_line(int n, int count, const DObject &obj)
{
  char buf[128];
  // Builds the expected report line: the index right-aligned in five columns, the total, the class
  // name, the address and the reference count.
  snprintf(buf, sizeof(buf), "%5d/%d: %s %p rc=%d\n", n, count, obj.className(), (const void *)&obj, obj.getRefCount());
  return buf;
}
} // namespace

TEST(DObject, DumpLostObjects)
{
  EXPECT_EQ(dumped(), ""); // nothing registered: nothing logged

  TestObject a, b;
  DObject c;
  a.addRef();
  dobject_register_live(&a);
  // a holds one reference, so the report shows rc=1, and a count of 1 uses the singular "object".
  EXPECT_EQ(dumped(), "\n1 lost object!\n" + entry_line(1, 1, a));

  b.addRef();
  b.addRef();
  dobject_register_live(&b);
  EXPECT_EQ(dumped(), "\n2 lost objects!\n" + entry_line(1, 2, a) + entry_line(2, 2, b));

  // A released entry becomes a free slot that the next registration takes.
  dobject_unregister_live(&a);
  EXPECT_EQ(dumped(), "\n1 lost object!\n" + entry_line(1, 1, b));
  dobject_register_live(&c);
  // c takes the slot that a left, so it is listed first although it was registered last.
  EXPECT_EQ(dumped(), "\n2 lost objects!\n" + entry_line(1, 2, c) + entry_line(2, 2, b));

  dobject_unregister_live(&a); // not registered: ignored
  dobject_unregister_live(&b);
  dobject_unregister_live(&c);
  EXPECT_EQ(dumped(), "");
}

/*
 * Exercises the VM object model: interned strings and their table, value records, reference counts
 * with weak references, hash tables, arrays, and shared-state helpers. Most tests run in the
 * VmInternalsTest fixture and build objects on its shared state ss; PVObjectPtr holds each object
 * and drops its reference when nulled or destroyed. BareStrings supplies a shared state whose
 * string table holds nothing yet, so slot counts can be checked from the start. Several tests
 * count the allocation context's live blocks to show when objects are freed. Table tests trace
 * growth, shrinking, collision chains and iteration, where Next takes the previous position and
 * returns the next one, or a negative value at the end.
 */
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvVM.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
class ObjectModelTest : public VmInternalsTest
{
protected:
  // Finds or creates the interned string in ss; a negative len stops at the first 0 byte, as
  // StringsAreInterned checks.
  PVString *S(const char *s, int64_t len = -1) { return PVString::Create(ss, s, len); }
};

// A shared state whose string table starts empty (the VM's own pins many names).
struct BareStrings
{
  PVAllocContext *ctx = nullptr;
  PVSharedState *ss = nullptr;
  // Builds in order: the allocation context, a shared state on it, then the string table's Init.
  // The destructor undoes this in reverse, deleting the state before destroying the context it was
  // built on.
  BareStrings()
  {
    pv_vm_createallocctx(&ctx);
    ss = new PVSharedState(ctx);
    ss->_stringtable.Init(ss);
  }
  ~BareStrings()
  {
    delete ss;
    pv_vm_destroyallocctx(&ctx);
  }
};

TEST(PVStringHashTest, KnownValues)
{
  // Fixed outputs pin the hash function, so any change to it shows here.
  EXPECT_EQ(pv_string_hash("", 0), 0x811C9DC5u);
  EXPECT_EQ(pv_string_hash("abc", 3), 0x68452CE0016D9863u);
  // Long strings are sampled: a byte that is not sampled does not change the hash.
  std::string a(100, 'x'), b(100, 'x');
  b[1] = 'y'; // stride 4 from the end samples bytes 99, 95, ..., 3
  EXPECT_EQ(pv_string_hash(a.data(), a.size()), pv_string_hash(b.data(), b.size()));
  b[3] = 'y';
  EXPECT_NE(pv_string_hash(a.data(), a.size()), pv_string_hash(b.data(), b.size()));
}

TEST(PVStringTableTest, BucketsDoubleWhenStringsOutnumberThem)
{
  BareStrings b;
  PVStringTable &t = b.ss->_stringtable;
  // A fresh table has 4 slots. It doubles once strings outnumber slots: the 5th string gives 8,
  // the 9th gives 16.
  EXPECT_EQ(t._numofslots, 4u);
  const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  for (int i = 0; i < 4; i++)
    PVString::Create(b.ss, names[i]);
  EXPECT_EQ(t._numofslots, 4u);
  PVString::Create(b.ss, names[4]);
  EXPECT_EQ(t._numofslots, 8u);
  for (int i = 5; i < 9; i++)
    PVString::Create(b.ss, names[i]);
  EXPECT_EQ(t._numofslots, 16u);
  EXPECT_EQ(t._slotused, 9u);
  for (const char *n : names)
    EXPECT_EQ(PVString::Create(b.ss, n)->_val, std::string(n)) << "every string is found after rehashing";
}

TEST_F(ObjectModelTest, StringsAreInterned)
{
  PVObjectPtr a(S("abc"));
  // The string starts with exactly the one reference held by a.
  EXPECT_EQ(a._unVal.pString->_uiRef, 1u);
  PVString *again = S("abc");
  EXPECT_EQ(again, a._unVal.pString);
  EXPECT_EQ(again->_uiRef, 1u) << "lookup does not add a reference";

  // Both 200-byte texts differ only at byte 1, which the sampling skips, so they hash alike; they
  // still stay two distinct strings, which shows that lookup compares the full text.
  std::string l1(200, 'q'), l2(200, 'q');
  l2[1] = 'r';
  PVObjectPtr s1(S(l1.data(), 200)), s2(S(l2.data(), 200));
  EXPECT_NE(s1._unVal.pString, s2._unVal.pString);

  PVObjectPtr z(S("a\0b", 3));
  EXPECT_EQ(z._unVal.pString->_len, 3);
  EXPECT_EQ(S("a\0b")->_len, 1) << "a negative length stops at the first 0 byte";

  // Dropping the last reference frees the string; the same text makes a new one.
  uint64_t before = ss->_stringtable._slotused;
  a.Null();
  // Freeing the string also takes it out of the table.
  EXPECT_EQ(ss->_stringtable._slotused, before - 1);
  PVObjectPtr b(S("abc"));
  EXPECT_EQ(b._unVal.pString->_uiRef, 1u);
}

TEST_F(ObjectModelTest, StringIterationSignExtendsBytes)
{
  PVObjectPtr s(S("\x61\xE9", 2)), pos, key, val;
  // Next returns the next position, with the byte index as key and the byte as value; 0xE9 is
  // sign-extended to -23, and -1 marks the end.
  int64_t n = s._unVal.pString->Next(pos, key, val);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(key._unVal.nInteger, 0);
  EXPECT_EQ(val._unVal.nInteger, 97);
  pos.setInt(n);
  n = s._unVal.pString->Next(pos, key, val);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(val._unVal.nInteger, -23);
  pos.setInt(n);
  EXPECT_EQ(s._unVal.pString->Next(pos, key, val), -1);
}

TEST_F(ObjectModelTest, ValueRecordAndTypeNames)
{
  PVObjectPtr f(0.5f);
  EXPECT_EQ(f._unVal.raw >> 32, 0u);
  // setInt(-1) sets every bit of the value word, so the check after setFloat shows the upper half
  // really cleared.
  f.setInt(-1);
  f.setFloat(0.5f);
  EXPECT_EQ(f._unVal.raw >> 32, 0u) << "storing a float clears the whole value word";
  EXPECT_STREQ(GetTypeName(OT_CLOSURE), "function");
  EXPECT_STREQ(GetTypeName(OT_NATIVECLOSURE), "function");
  EXPECT_STREQ(GetTypeName(OT_FUNCPROTO), "function");
  EXPECT_STREQ(GetTypeName(OT_USERDATA), "userdata");
  EXPECT_STREQ(GetTypeName(OT_USERPOINTER), "userdata");
  // A type bit with no name gives nullptr.
  EXPECT_EQ(GetTypeName(0x00400000u), nullptr);
}

TEST_F(ObjectModelTest, ReferenceCountsAndWeakReferences)
{
  PVObjectPtr t(PVTable::Create(ss, 0));
  t = t; // self-assignment keeps the object
  EXPECT_EQ(t._unVal.pTable->_uiRef, 1u);

  PVObjectPtr w(t._unVal.pTable->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
  // Asking again returns the same weak reference object instead of a new one.
  EXPECT_EQ(t._unVal.pTable->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0), w._unVal.pWeakRef);
  EXPECT_EQ(pv_deref_weak(w)._unVal.pTable, t._unVal.pTable);

  // The table holds the only reference to an inner array: both go together.
  PVArray *inner = PVArray::Create(ss, 3);
  PVObjectPtr iw(inner->GetWeakRef(ss->_alloc_ctx, OT_ARRAY, 0));
  t._unVal.pTable->NewSlot(PVObjectPtr(S("inner")), PVObjectPtr(inner));
  EXPECT_EQ(inner->_uiRef, 1u);
  // t held the only reference to the table, and the table's slot the only one to inner, so
  // dropping t frees both and both weak references read as null.
  t.Null();
  EXPECT_EQ(pv_deref_weak(w)._type, OT_NULL);
  EXPECT_EQ(pv_deref_weak(iw)._type, OT_NULL);
}

TEST_F(ObjectModelTest, TableGrowthAndChains)
{
  PVObjectPtr tp(PVTable::Create(ss, 0));
  PVTable *t = tp._unVal.pTable;
  // A table created for 0 entries starts with 4 nodes.
  EXPECT_EQ(t->CountNodes(), 4u);
  for (int64_t k = 0; k < 3; k++)
    t->NewSlot(PVObjectPtr(k), PVObjectPtr(k * 10));
  EXPECT_EQ(t->CountNodes(), 4u);
  t->NewSlot(PVObjectPtr(int64_t(3)), PVObjectPtr(int64_t(30)));
  EXPECT_EQ(t->CountNodes(), 8u) << "the fourth key finds no free node and the table grows";
  for (int64_t k = 0; k < 4; k++)
  {
    PVObjectPtr out;
    ASSERT_TRUE(t->Get(PVObjectPtr(k), out));
    EXPECT_EQ(out._unVal.nInteger, k * 10);
  }

  PVObjectPtr big(PVTable::Create(ss, 17));
  // 17 requested entries round up to the next power of two, 32.
  EXPECT_EQ(big._unVal.pTable->CountNodes(), 32u);

  // Integer 1 and float 1.0 are different keys; 1.5 and 1.7 share main position 1.
  PVObjectPtr cp(PVTable::Create(ss, 0));
  PVTable *c = cp._unVal.pTable;
  c->NewSlot(PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(100)));
  c->NewSlot(PVObjectPtr(1.0f), PVObjectPtr(int64_t(200)));
  EXPECT_EQ(c->CountUsed(), 2u);
  PVObjectPtr out;
  ASSERT_TRUE(c->Get(PVObjectPtr(1.0f), out));
  EXPECT_EQ(out._unVal.nInteger, 200);
  // Emptying the table first lets the next three keys build a collision chain that begins at main
  // position 1.
  c->Remove(PVObjectPtr(int64_t(1)));
  c->Remove(PVObjectPtr(1.0f));
  c->NewSlot(PVObjectPtr(1.5f), PVObjectPtr(int64_t(15)));
  c->NewSlot(PVObjectPtr(1.7f), PVObjectPtr(int64_t(17)));
  c->NewSlot(PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(1)));
  // Removing the middle of the chain keeps the later keys reachable.
  c->Remove(PVObjectPtr(1.7f));
  ASSERT_TRUE(c->Get(PVObjectPtr(1.5f), out));
  EXPECT_EQ(out._unVal.nInteger, 15);
  ASSERT_TRUE(c->Get(PVObjectPtr(int64_t(1)), out));
  EXPECT_EQ(out._unVal.nInteger, 1);
  EXPECT_FALSE(c->Get(PVObjectPtr(), out)) << "a null key is never found";
}

TEST_F(ObjectModelTest, TableShrinksAtAQuarter)
{
  PVObjectPtr tp(PVTable::Create(ss, 8));
  PVTable *t = tp._unVal.pTable;
  for (int64_t k = 0; k < 3; k++)
    t->NewSlot(PVObjectPtr(k), PVObjectPtr(k));
  EXPECT_EQ(t->CountNodes(), 8u);
  t->Remove(PVObjectPtr(int64_t(0)));
  // A removal moves no key (an iteration may be running); the shrink waits for the next new key.
  EXPECT_EQ(t->CountNodes(), 8u) << "a removal never rehashes";
  t->NewSlot(PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(10)));
  EXPECT_EQ(t->CountNodes(), 8u) << "replacing a value adds no key";
  t->NewSlot(PVObjectPtr(int64_t(7)), PVObjectPtr(int64_t(7)));
  // Worked: after the removal 2 keys sit in 8 nodes, and 2 <= 8/4, so adding key 7 rehashes to 4
  // nodes before inserting it.
  EXPECT_EQ(t->CountNodes(), 4u) << "8 nodes with 2 keys after a removal shrink to 4 before the next key";
  EXPECT_EQ(t->CountUsed(), 3u);
  PVObjectPtr out;
  for (int64_t k : {1, 2, 7})
    EXPECT_TRUE(t->Get(PVObjectPtr(k), out)) << k;
  // Clear halves the node count above 4 and keeps 4.
  t->Clear();
  EXPECT_EQ(t->CountNodes(), 4u);
  EXPECT_EQ(t->CountUsed(), 0u);
}

// Removing keys during an iteration (the current one, or ones still ahead) never skips or
// repeats a remaining key, however far the table empties.
TEST_F(ObjectModelTest, TableRemovalDuringIterationVisitsEveryRemainingKeyOnce)
{
  struct Case
  {
    const char *name;
    bool remove_current;
    // Skipped when it would pass the last key.
    int64_t ahead; // also remove the key this far ahead in insertion order (0: none)
  };
  const Case cases[] = {{"each current key", true, 0}, {"each current key and the next", true, 1},
    {"a later key only", false, 7}};
  for (const Case &c : cases)
  {
    const int64_t N = 1000;
    PVObjectPtr tp(PVTable::Create(ss, 0));
    PVTable *t = tp._unVal.pTable;
    for (int64_t k = 0; k < N; k++)
      t->NewSlot(PVObjectPtr(k), PVObjectPtr(k));
    uint32_t nodes = t->CountNodes();
    std::vector<int> seen(N, 0), removed(N, 0);
    PVObjectPtr pos, key, val;
    // Next gets the previous position and returns the following one; the loop stores that result
    // in pos before each step and stops on a negative value.
    for (int64_t next = 0; (next = t->Next(false, pos, key, val)) >= 0; pos.setInt(next))
    {
      int64_t k = key._unVal.nInteger;
      seen[size_t(k)]++;
      ASSERT_FALSE(removed[size_t(k)]) << c.name << ": removed key " << k << " visited";
      if (c.remove_current)
      {
        t->Remove(key);
        removed[size_t(k)] = 1;
      }
      if (c.ahead && k + c.ahead < N)
      {
        t->Remove(PVObjectPtr(k + c.ahead));
        removed[size_t(k + c.ahead)] = 1;
      }
    }
    for (int64_t k = 0; k < N; k++)
    {
      // Keys removed ahead before being reached may go unseen; every other key must be visited
      // exactly once.
      if (!removed[size_t(k)] || seen[size_t(k)])
      {
        EXPECT_EQ(seen[size_t(k)], 1) << c.name << ": key " << k;
      }
    }
    EXPECT_EQ(t->CountNodes(), nodes) << c.name << ": no rehash during the iteration";
    t->NewSlot(PVObjectPtr(N), PVObjectPtr(N));
    // Mirrors the shrink rule: only when the used count is at most a quarter of the nodes must the
    // next new key shrink the table.
    if (t->CountUsed() <= nodes / 4)
    {
      EXPECT_LT(t->CountNodes(), nodes) << c.name << ": the next new key shrinks the table";
    }
  }
}

TEST_F(ObjectModelTest, FloatKeysOutsideTheIntegerRangeHashSafely)
{
  PVObjectPtr tp(PVTable::Create(ss, 0));
  PVTable *t = tp._unVal.pTable;
  // NaN, both infinities and values beyond the 64-bit range are all valid keys and stay distinct.
  float keys[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
  for (float k : keys)
    t->NewSlot(PVObjectPtr(k), PVObjectPtr(int64_t(7)));
  EXPECT_EQ(t->CountUsed(), 5u);
  PVObjectPtr out;
  EXPECT_TRUE(t->Get(PVObjectPtr(1e30f), out));
  // The conversion maps NaN to 0, clamps to the 64-bit limits and truncates toward zero, so -2.7
  // gives -2.
  EXPECT_EQ(pv_float_to_int(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(pv_float_to_int(1e30f), INT64_MAX);
  EXPECT_EQ(pv_float_to_int(-1e30f), INT64_MIN);
  EXPECT_EQ(pv_float_to_int(-2.7f), -2);
}

TEST_F(ObjectModelTest, TableCloneAndIteration)
{
  PVObjectPtr tp(PVTable::Create(ss, 0));
  PVTable *t = tp._unVal.pTable;
  for (int64_t k = 0; k < 6; k++)
  {
    char name[8] = {'k', char('0' + k), 0};
    t->NewSlot(PVObjectPtr(S(name)), PVObjectPtr(k));
  }
  PVObjectPtr cp(t->Clone());
  PVTable *c = cp._unVal.pTable;
  // The clone keeps the node layout, so the lockstep walk below must see the same key and value at
  // each position.
  EXPECT_EQ(c->CountNodes(), t->CountNodes());
  PVObjectPtr pos, k1, v1, k2, v2;
  int64_t n1 = 0, n2 = 0, count = 0;
  for (;;)
  {
    PVObjectPtr p1, p2;
    p1.setInt(n1);
    p2.setInt(n2);
    n1 = t->Next(false, p1, k1, v1);
    n2 = c->Next(false, p2, k2, v2);
    ASSERT_EQ(n1, n2);
    if (n1 < 0)
      break;
    EXPECT_TRUE(pv_raw_equal(k1, k2));
    EXPECT_TRUE(pv_raw_equal(v1, v2));
    count++;
  }
  EXPECT_EQ(count, 6);
}

TEST_F(ObjectModelTest, ArrayStorageRules)
{
  PVObjectPtr ap(PVArray::Create(ss, 0));
  PVArray *a = ap._unVal.pArray;
  a->Reserve(64);
  for (int64_t i = 0; i < 17; i++)
    a->Append(PVObjectPtr(i));
  EXPECT_EQ(a->_values.capacity(), 64u);
  a->Pop();
  // Worked: after Pop, 16 of 64 slots are used, exactly a quarter, so capacity drops to the size,
  // 16.
  EXPECT_EQ(a->_values.capacity(), 16u) << "16 of 64 is a quarter: the buffer shrinks to the size";
  PVObjectPtr bp(PVArray::Create(ss, 0));
  PVArray *b = bp._unVal.pArray;
  b->Reserve(64);
  for (int64_t i = 0; i < 5; i++)
    b->Append(PVObjectPtr(i));
  b->Pop();
  EXPECT_EQ(b->_values.capacity(), 64u) << "4 elements never shrink the buffer";

  // b holds 0..3. Inserting at index 4, equal to the size, appends; index 6 lies past the end and
  // fails, as does Remove(5).
  EXPECT_TRUE(b->Insert(4, PVObjectPtr(int64_t(99))));
  EXPECT_EQ(b->Size(), 5u);
  EXPECT_FALSE(b->Insert(6, PVObjectPtr(int64_t(1))));
  EXPECT_FALSE(b->Remove(5));
  EXPECT_TRUE(b->Remove(0));
  PVObjectPtr out;
  ASSERT_TRUE(b->Get(0, out));
  EXPECT_EQ(out._unVal.nInteger, 1);

  // Worked: 1,2,3,99 becomes 1,2,3,99,1,2,3,99; reversed it starts with 99.
  b->Extend(b); // extending with itself appends a copy of what was there
  EXPECT_EQ(b->Size(), 8u);
  b->Reverse();
  ASSERT_TRUE(b->Get(0, out));
  EXPECT_EQ(out._unVal.nInteger, 99);

  // A weak reference in an array reads as its target, then as null.
  PVObjectPtr t(PVTable::Create(ss, 0));
  b->Append(PVObjectPtr(t._unVal.pTable->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0)));
  ASSERT_TRUE(b->Get(int64_t(b->Size() - 1), out));
  EXPECT_EQ(out._type, OT_TABLE);
  // out received a strong reference to the table from Get, so it must be dropped too before t's
  // release can free the table.
  out.Null();
  t.Null();
  ASSERT_TRUE(b->Get(int64_t(b->Size() - 1), out));
  EXPECT_EQ(out._type, OT_NULL);
}

TEST_F(ObjectModelTest, SharedStateLookupsAndScratchPad)
{
  // Only metamethod names map to an index; other names and non-string keys give -1.
  EXPECT_EQ(ss->GetMetaMethodIdxByName(PVObjectPtr(S("_inherited"))), 17);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(PVObjectPtr(S("_add"))), 0);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(PVObjectPtr(S("constructor"))), -1);
  EXPECT_EQ(ss->GetMetaMethodIdxByName(PVObjectPtr(int64_t(3))), -1);

  // A 0 request returns nullptr.
  EXPECT_EQ(ss->GetScratchPad(0), nullptr);
  ss->GetScratchPad(10);
  // Worked: a request for 10 allocates 15, half again. A request for 100 then gives 150, a
  // repeated 100 reuses it, and 400 gives 600. A request for 10 against 600 (at least 32 times
  // larger) halves the buffer to 300.
  EXPECT_EQ(ss->_scratchpadsize, 15);
  ss->GetScratchPad(100);
  EXPECT_EQ(ss->_scratchpadsize, 150);
  ss->GetScratchPad(100);
  EXPECT_EQ(ss->_scratchpadsize, 150);
  ss->GetScratchPad(400);
  EXPECT_EQ(ss->_scratchpadsize, 600);
  ss->GetScratchPad(10);
  EXPECT_EQ(ss->_scratchpadsize, 300) << "a buffer 32 times the request halves";
}

TEST_F(ObjectModelTest, DelegateChainsRefuseCycles)
{
  PVObjectPtr a(PVTable::Create(ss, 0)), b(PVTable::Create(ss, 0));
  // b has no delegate, so a may delegate to it; the next two calls would close a cycle (b to a to
  // b, or a to itself) and are refused, and nullptr clears the delegate.
  EXPECT_TRUE(a._unVal.pTable->SetDelegate(b._unVal.pTable));
  EXPECT_FALSE(b._unVal.pTable->SetDelegate(a._unVal.pTable));
  EXPECT_FALSE(a._unVal.pTable->SetDelegate(a._unVal.pTable));
  EXPECT_TRUE(a._unVal.pTable->SetDelegate(nullptr));
}

TEST(PVTypemaskTest, Compile)
{
  PVAllocContext *ctx = nullptr;
  pv_vm_createallocctx(&ctx);
  {
    // The inner braces destroy the lists before the context they were initialised with.
    PVValueList l;
    l.Init(ctx);
    // Letters joined by '|' combine into one mask for one parameter; a blank separates parameters
    // and '.' gives -1. A trailing '|' or an unknown letter makes compilation fail.
    ASSERT_TRUE(pv_compile_typemask(l, "t|y|x"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]._unVal.nInteger, 0xC020);
    PVValueList m;
    m.Init(ctx);
    ASSERT_TRUE(pv_compile_typemask(m, ". s"));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]._unVal.nInteger, -1);
    EXPECT_EQ(m[1]._unVal.nInteger, 0x10);
    PVValueList bad;
    bad.Init(ctx);
    EXPECT_FALSE(pv_compile_typemask(bad, "s|"));
    EXPECT_FALSE(pv_compile_typemask(bad, "sq"));
  }
  pv_vm_destroyallocctx(&ctx);
}
} // namespace

namespace
{
TEST_F(ObjectModelTest, FreeingALongChainDoesNotRecurseWithoutBound)
{
  // head -> {next -> {next -> ... }} 100000 tables deep, then the only reference is dropped.
  PVObjectPtr key(S("next"));
  PVObjectPtr head;
  for (int i = 0; i < 100000; i++)
  {
    PVObjectPtr t(PVTable::Create(ss, 0));
    // Each new table holds the previous head under "next"; t goes out of scope each round, so only
    // head keeps the whole chain alive.
    t._unVal.pTable->NewSlot(key, head);
    head = t;
  }
  int64_t before = pv_vm_allocctx_live_blocks(ss->_alloc_ctx);
  head.Null();
  // Each table counts as at least two blocks, itself and its nodes, so 100000 tables free at least
  // 200000 blocks.
  EXPECT_LE(pv_vm_allocctx_live_blocks(ss->_alloc_ctx), before - 200000) << "every table and its nodes are freed";
}
} // namespace

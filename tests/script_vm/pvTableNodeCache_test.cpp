#include "script_vm/pvAllocContext.h"
#include "script_vm/pvVM.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
class TableNodeCacheTest : public VmInternalsTest
{
};

// The node layout a table must have, built the plain way: every operation written out on a
// vector of nodes with integer keys (hash = the key), a rehash re-inserting the old keys one
// by one into a fresh array in old array order.
struct ReferenceTable
{
  struct Node
  {
    bool used = false;
    int64_t key = 0;
    int next = -1;
  };
  std::vector<Node> nodes = std::vector<Node>(4);
  int firstfree = 3;
  uint32_t usednodes = 0;
  bool shrinkpending = false;

  int mainpos(int64_t k) const { return int(uint64_t(k) & (nodes.size() - 1)); }
  bool is_free(int i) const { return !nodes[size_t(i)].used && nodes[size_t(i)].next == -1; }
  int find(int64_t k) const
  {
    for (int n = mainpos(k); n != -1; n = nodes[size_t(n)].next)
      if (nodes[size_t(n)].used && nodes[size_t(n)].key == k)
        return n;
    return -1;
  }
  void rehash(bool force)
  {
    uint32_t c = uint32_t(nodes.size()), u = usednodes, size;
    if (u >= c - c / 4)
      size = 2 * c;
    else if (c > 4 && u <= c / 4)
      size = c / 2;
    else if (force)
      size = c;
    else
      return;
    shrinkpending = false;
    std::vector<Node> old = nodes;
    nodes.assign(size, Node());
    firstfree = int(size) - 1;
    usednodes = 0;
    for (const Node &n : old)
      if (n.used)
        newslot(n.key);
  }
  void newslot(int64_t k)
  {
    for (;;)
    {
      if (find(k) >= 0)
        return;
      if (shrinkpending)
      {
        shrinkpending = false;
        rehash(false);
        continue;
      }
      int mp = mainpos(k), chosen = mp;
      if (nodes[size_t(mp)].used)
      {
        int f = firstfree, o = mainpos(nodes[size_t(mp)].key);
        if (mp > f && o != mp)
        {
          while (nodes[size_t(o)].next != mp)
            o = nodes[size_t(o)].next;
          nodes[size_t(o)].next = f;
          nodes[size_t(f)] = nodes[size_t(mp)];
          nodes[size_t(mp)] = Node();
        }
        else
        {
          nodes[size_t(f)].next = nodes[size_t(mp)].next;
          nodes[size_t(mp)].next = f;
          chosen = f;
        }
      }
      nodes[size_t(chosen)].used = true;
      nodes[size_t(chosen)].key = k;
      for (;;)
      {
        if (is_free(firstfree))
        {
          usednodes++;
          return;
        }
        if (firstfree == 0)
          break;
        firstfree--;
      }
      rehash(true);
    }
  }
  void remove(int64_t k)
  {
    int n = find(k);
    if (n < 0)
      return;
    nodes[size_t(n)].used = false;
    usednodes--;
    if (nodes.size() > 4 && usednodes <= nodes.size() / 4)
      shrinkpending = true;
  }
};

// (node index, key) of every key in the table's iteration order.
std::vector<std::pair<int64_t, int64_t>> iteration(PVTable *t)
{
  std::vector<std::pair<int64_t, int64_t>> out;
  PVObjectPtr pos, key, val;
  for (int64_t next = 0; (next = t->Next(false, pos, key, val)) >= 0; pos.setInt(next))
    out.emplace_back(next - 1, key._unVal.nInteger);
  return out;
}

std::vector<std::pair<int64_t, int64_t>> iteration(const ReferenceTable &r)
{
  std::vector<std::pair<int64_t, int64_t>> out;
  for (size_t i = 0; i < r.nodes.size(); i++)
    if (r.nodes[i].used)
      out.emplace_back(int64_t(i), r.nodes[i].key);
  return out;
}
} // namespace

// Insertions and removals of colliding keys, with growth, shrinking and forced rehashes, on
// fresh and on reused node arrays: the node layout, and so the iteration order, is the one the
// plain algorithm gives, and every value is where its key is.
TEST_F(TableNodeCacheTest, LayoutAndIterationOrderMatchThePlainAlgorithm)
{
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; round++)
  {
    PVObjectPtr tp(PVTable::Create(ss, 0));
    PVTable *t = tp._unVal.pTable;
    ReferenceTable ref;
    // Keys spaced by 8 and 64 share main positions in small and large tables alike.
    const int64_t spacing = round % 2 ? 64 : 8;
    for (int step = 0; step < 3000; step++)
    {
      int64_t k = int64_t(rng() % 400) * spacing;
      bool insert = step < 1500 ? rng() % 4 != 0 : rng() % 3 == 0;
      if (insert)
      {
        t->NewSlot(PVObjectPtr(k), PVObjectPtr(k + 1));
        ref.newslot(k);
      }
      else
      {
        t->Remove(PVObjectPtr(k));
        ref.remove(k);
      }
      ASSERT_EQ(t->CountNodes(), ref.nodes.size()) << "round " << round << " step " << step;
      ASSERT_EQ(t->CountUsed(), ref.usednodes) << "round " << round << " step " << step;
    }
    ASSERT_EQ(iteration(t), iteration(ref)) << "round " << round;
    PVObjectPtr pos, key, val;
    for (int64_t next = 0; (next = t->Next(false, pos, key, val)) >= 0; pos.setInt(next))
      EXPECT_EQ(val._unVal.nInteger, key._unVal.nInteger + 1);
    t->Clear();
    EXPECT_EQ(t->CountUsed(), 0u);
    EXPECT_TRUE(iteration(t).empty());
  }
}

// A freed node array goes to the next table that needs one of its size, with every node free
// again: none of the old keys is found, the old values were released, and the new table's
// keys are the only ones it iterates.
TEST_F(TableNodeCacheTest, FreedNodeArrayIsReusedClean)
{
  PVObjectPtr held(PVTable::Create(ss, 0)); // a counted value the first table holds
  uint64_t refs_before = held._unVal.pTable->_uiRef;
  const PVTable::_HashNode *first_nodes = nullptr;
  {
    PVObjectPtr tp(PVTable::Create(ss, 0));
    PVTable *t = tp._unVal.pTable;
    for (int64_t k = 0; k < 200; k++)
      t->NewSlot(PVObjectPtr(k), held);
    EXPECT_EQ(held._unVal.pTable->_uiRef, refs_before + 200) << "a rehash moves values without extra counts";
    EXPECT_EQ(t->CountNodes(), 256u);
    first_nodes = t->_nodes;
  }
  EXPECT_EQ(held._unVal.pTable->_uiRef, refs_before) << "the values are released though the array is kept";
  EXPECT_GT(ss->_tablenodes.KeptBytes(), 0u);

  PVObjectPtr tp(PVTable::Create(ss, 256));
  PVTable *t = tp._unVal.pTable;
  EXPECT_EQ(t->_nodes, first_nodes) << "the kept array of 256 nodes is taken again";
  PVObjectPtr out;
  for (int64_t k = 0; k < 200; k++)
    EXPECT_FALSE(t->Get(PVObjectPtr(k), out)) << k;
  for (uint32_t i = 0; i < t->CountNodes(); i++)
  {
    EXPECT_EQ(t->_nodes[i].key._type, OT_NULL);
    EXPECT_EQ(t->_nodes[i].val._type, OT_NULL);
    EXPECT_EQ(t->_nodes[i].next, nullptr);
  }
  t->NewSlot(PVObjectPtr(int64_t(1000)), PVObjectPtr(int64_t(1)));
  t->NewSlot(PVObjectPtr(int64_t(1256)), PVObjectPtr(int64_t(2))); // same main position
  ASSERT_TRUE(t->Get(PVObjectPtr(int64_t(1256)), out));
  EXPECT_EQ(out._unVal.nInteger, 2);
  EXPECT_EQ(iteration(t).size(), 2u);

  // A clone of a table on a reused array is an exact copy too.
  PVObjectPtr cp(t->Clone());
  EXPECT_EQ(iteration(cp._unVal.pTable), iteration(t));
}

// Kept arrays never add up to more than twice the largest node array the VM's tables have
// had, and closing the VM frees them: nothing of the context is left allocated.
TEST(TableNodeCacheBounds, KeptBytesStayBoundedAndCloseFreesThem)
{
  PVVM *v = pv_open(1024);
  ASSERT_NE(v, nullptr);
  PVSharedState *ss = v->_ss;
  uint64_t largest = 0;
  for (int round = 0; round < 4; round++)
  {
    std::vector<PVObjectPtr> tables;
    for (int i = 0; i < 6; i++)
    {
      PVObjectPtr tp(PVTable::Create(ss, 0));
      int64_t n = int64_t(64) << (i + round % 2);
      for (int64_t k = 0; k < n; k++)
        tp._unVal.pTable->NewSlot(PVObjectPtr(k), PVObjectPtr(k));
      uint64_t bytes = uint64_t(tp._unVal.pTable->CountNodes()) * sizeof(PVTable::_HashNode);
      if (bytes > largest)
        largest = bytes;
      tables.push_back(tp);
      EXPECT_LE(ss->_tablenodes.KeptBytes(), 2 * largest);
    }
    tables.clear();
    EXPECT_LE(ss->_tablenodes.KeptBytes(), 2 * largest);
  }
  EXPECT_GT(ss->_tablenodes.KeptBytes(), 0u);
  int64_t live = -1;
  pv_close(v, &live);
  EXPECT_EQ(live, 0);
}

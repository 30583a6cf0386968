// Objects with eight named fields: creating them and reading and writing their fields.
// Instances of a class (values inline, one member-map lookup per access) against a table
// per object and against std::unordered_map per object.
#include "script_vm/pvInstance.h"
#include "script_vm/pvVM.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Eight fields per object and 1024 objects; the item counts reported at the end of each benchmark
// are derived from both.
constexpr int NFIELDS = 8;
constexpr int NOBJ = 1024;

// Members are initialised in declaration order, so the VM in v exists before the constructor makes
// the field-name strings and the class that has one slot per name, each starting at integer 0.
struct Fixture
{
  PVVM *v = pv_open(1024);
  std::vector<PVObjectPtr> names;
  PVObjectPtr cls;
  Fixture()
  {
    for (int i = 0; i < NFIELDS; i++)
      names.push_back(PVObjectPtr(v->NewString(("field_" + std::to_string(i)).c_str())));
    cls = PVObjectPtr(PVClass::Create(v->_ss, nullptr));
    for (int i = 0; i < NFIELDS; i++)
      cls._unVal.pClass->NewSlot(v->_ss, names[size_t(i)], PVObjectPtr(int64_t(0)), false);
  }
  // Members are destroyed only after this body runs, so the names and the class handle are
  // released here explicitly, while the VM they were made in is still open.
  ~Fixture()
  {
    names.clear();
    cls.Null();
    pv_close(v);
  }
};

// Each timed iteration makes 1024 new instances, then runs four rounds over every object, setting
// and then reading each of the eight fields.
void BM_PVInstance_CreateReadWrite(benchmark::State &state)
{
  Fixture f;
  std::vector<PVObjectPtr> objs(NOBJ);
  for (auto _ : state)
  {
    for (int o = 0; o < NOBJ; o++)
      objs[size_t(o)] = PVObjectPtr(f.cls._unVal.pClass->CreateInstance());
    int64_t sum = 0;
    PVObjectPtr out;
    for (int r = 0; r < 4; r++)
      for (int o = 0; o < NOBJ; o++)
      {
        PVInstance *inst = objs[size_t(o)]._unVal.pInstance;
        for (int i = 0; i < NFIELDS; i++)
        {
          inst->Set(f.names[size_t(i)], PVObjectPtr(int64_t(o + i)));
          // Only reads that succeed add to sum; the value written is o + i, so object 2's field 3
          // reads back 5.
          if (inst->Get(f.names[size_t(i)], out))
            sum += out._unVal.nInteger;
        }
      }
    benchmark::DoNotOptimize(sum);
  }
  // Per object: 1 creation plus 4 rounds × 8 fields × 2 accesses = 65 items, so 65 × 1024 = 66560
  // items per iteration.
  state.SetItemsProcessed(state.iterations() * NOBJ * (1 + 4 * NFIELDS * 2));
}

// The same work on tables: each object is a new table given the eight slots one NewSlot at a time,
// so creation here includes inserting every key.
void BM_PVTable_CreateReadWrite(benchmark::State &state)
{
  Fixture f;
  std::vector<PVObjectPtr> objs(NOBJ);
  for (auto _ : state)
  {
    for (int o = 0; o < NOBJ; o++)
    {
      PVTable *t = PVTable::Create(f.v->_ss, 0);
      objs[size_t(o)] = PVObjectPtr(t);
      for (int i = 0; i < NFIELDS; i++)
        t->NewSlot(f.names[size_t(i)], PVObjectPtr(int64_t(0)));
    }
    int64_t sum = 0;
    PVObjectPtr out;
    for (int r = 0; r < 4; r++)
      for (int o = 0; o < NOBJ; o++)
      {
        PVTable *t = objs[size_t(o)]._unVal.pTable;
        for (int i = 0; i < NFIELDS; i++)
        {
          t->Set(f.names[size_t(i)], PVObjectPtr(int64_t(o + i)));
          if (t->Get(f.names[size_t(i)], out))
            sum += out._unVal.nInteger;
        }
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NOBJ * (1 + 4 * NFIELDS * 2));
}

// Baseline with std::string keys; the names are built once, outside the timed loop.
void BM_StdUnorderedMap_CreateReadWrite(benchmark::State &state)
{
  std::vector<std::string> names;
  for (int i = 0; i < NFIELDS; i++)
    names.push_back("field_" + std::to_string(i));
  std::vector<std::unordered_map<std::string, int64_t>> objs(NOBJ);
  for (auto _ : state)
  {
    for (int o = 0; o < NOBJ; o++)
    {
      // Each map is built locally with all eight keys and then moved over the map left from the
      // previous iteration.
      std::unordered_map<std::string, int64_t> m;
      for (int i = 0; i < NFIELDS; i++)
        m[names[size_t(i)]] = 0;
      objs[size_t(o)] = std::move(m);
    }
    int64_t sum = 0;
    for (int r = 0; r < 4; r++)
      for (int o = 0; o < NOBJ; o++)
      {
        auto &m = objs[size_t(o)];
        for (int i = 0; i < NFIELDS; i++)
        {
          // A write is a find on a key that was inserted at creation, followed by a separate find
          // for the read.
          m.find(names[size_t(i)])->second = o + i;
          auto it = m.find(names[size_t(i)]);
          if (it != m.end())
            sum += it->second;
        }
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * NOBJ * (1 + 4 * NFIELDS * 2));
}
} // namespace

BENCHMARK(BM_PVInstance_CreateReadWrite);
BENCHMARK(BM_PVTable_CreateReadWrite);
BENCHMARK(BM_StdUnorderedMap_CreateReadWrite);
BENCHMARK_MAIN();

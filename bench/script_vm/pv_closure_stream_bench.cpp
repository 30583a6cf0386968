// Closure streams: writing and reading (with all checks) a script of 64 functions, each with
// 200 instructions, 30 literals, 40 line records and 10 local records, to and from memory.
// bench/script_vm/closure_stream_reference.lua times the same job in lua5.4 (dumping and
// loading a chunk of 64 functions) for a side-by-side ratio.
#include "script_vm/pvClosureStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The literal table holds the STRINGS string literals first and then the INTEGERS integers, 20 +
// 10 = 30 entries in all.
constexpr int FUNCTIONS = 64, INSTRUCTIONS = 200, STRINGS = 20, INTEGERS = 10, LINES = 40, LOCALS = 10;

// The counts passed to Create match the arrays filled below: 200 instructions, 30 literals, 3
// parameters, nfunctions child slots, 40 line records and 10 local records.
PVFunctionProto *make_function(PVVM *v, int n, int nfunctions)
{
  PVFunctionProto *f = PVFunctionProto::Create(v->_ss, 0, INSTRUCTIONS, STRINGS + INTEGERS, 3, nfunctions, 0, LINES,
    LOCALS, 0);
  // Even positions get a MOVE and odd positions a LOAD of literal i % 30, so the loads reach every
  // literal; the last instruction is always a RETURN.
  for (int i = 0; i < INSTRUCTIONS - 1; i++)
    f->_instructions[i] = i % 2 ? PVInstruction(OP_LOAD, 3, i % (STRINGS + INTEGERS)) : PVInstruction(OP_MOVE, 4, 3);
  f->_instructions[INSTRUCTIONS - 1] = PVInstruction(OP_RETURN, 0xFF);
  // Strings differ from one function to the next, e.g. function 3's literal 5 is
  // "name_of_field_305" and its integer literal 5 is 3005.
  for (int i = 0; i < STRINGS; i++)
    f->_literals[i] = PVObjectPtr(v->NewString(("name_of_field_" + std::to_string(n * 100 + i)).c_str()));
  for (int i = 0; i < INTEGERS; i++)
    f->_literals[STRINGS + i] = PVObjectPtr(int64_t(n * 1000 + i));
  const char *params[] = {"this", "a", "b"};
  for (int i = 0; i < 3; i++)
    f->_parameters[i] = PVObjectPtr(v->NewString(params[i]));
  // Record i maps line n*50+i to op i*5, so the last record (i = 39) points at op 195, inside the
  // 200 instructions.
  for (int i = 0; i < LINES; i++)
    f->_lineinfos[i] = PVLineInfo{n * 50 + i, i * 5};
  for (int i = 0; i < LOCALS; i++)
  {
    f->_localvarinfos[i]._name = PVObjectPtr(v->NewString(("local" + std::to_string(i)).c_str()));
    // The local records alternate between registers 3 and 4, the registers the instructions use;
    // each record is live from op i up to the final RETURN.
    f->_localvarinfos[i]._pos = 3 + i % 2;
    f->_localvarinfos[i]._start_op = i;
    f->_localvarinfos[i]._end_op = INSTRUCTIONS - 1;
  }
  f->_stacksize = 8;
  f->_name = PVObjectPtr(v->NewString(("function" + std::to_string(n)).c_str()));
  f->_sourcename = PVObjectPtr(v->NewString("bench.nut"));
  f->_sourcename_ptr = v->LookupSourceName("bench.nut");
  return f;
}

// The root prototype has 63 child slots, filled with leaf functions 1 to 63, which gives 64
// functions; hold keeps a reference to root while the children and the closure are allocated.
PVObjectPtr make_script(PVVM *v)
{
  PVFunctionProto *root = make_function(v, 0, FUNCTIONS - 1);
  PVObjectPtr hold(root);
  for (int i = 1; i < FUNCTIONS; i++)
    root->_functions[i - 1] = PVObjectPtr(make_function(v, i, 0));
  PVWeakRef *rt = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  return PVObjectPtr(PVClosure::Create(v->_ss, root, rt));
}

// Write callback that appends every byte to a vector and reports all n as written.
struct Sink
{
  std::vector<uint8_t> bytes;
  static int64_t Write(void *up, void *buf, int64_t n)
  {
    Sink *s = static_cast<Sink *>(up);
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    s->bytes.insert(s->bytes.end(), p, p + n);
    return n;
  }
};

// Read callback over a borrowed vector, which must outlive the Source; pos is the next byte to
// hand out.
struct Source
{
  const std::vector<uint8_t> &bytes;
  size_t pos = 0;
  static int64_t Read(void *up, void *buf, int64_t n)
  {
    Source *s = static_cast<Source *>(up);
    // The count is clamped to the bytes left, so a read at the end returns 0.
    int64_t k = std::min<int64_t>(n, int64_t(s->bytes.size() - s->pos));
    memcpy(buf, s->bytes.data() + s->pos, size_t(k));
    s->pos += size_t(k);
    return k;
  }
};

// The inner scope destroys the closure before pv_close runs.
void BM_WriteScript(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr clo = make_script(v);
    Sink sink;
    for (auto _ : state)
    {
      // clear() keeps the vector's capacity, so only the first iteration grows the buffer.
      sink.bytes.clear();
      if (!WriteClosure(v, clo, &Sink::Write, &sink))
        state.SkipWithError("write failed");
      benchmark::DoNotOptimize(sink.bytes.data());
    }
    // Throughput uses the stream size from the last write; every iteration writes the same
    // closure.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.bytes.size()));
  }
  pv_close(v);
}
BENCHMARK(BM_WriteScript);

// The stream is written once, before timing, and the closure is dropped so that only the bytes
// remain; each iteration reads them back through a new Source starting at offset 0.
void BM_ReadScript(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    Sink sink;
    {
      PVObjectPtr clo = make_script(v);
      WriteClosure(v, clo, &Sink::Write, &sink);
    }
    for (auto _ : state)
    {
      Source src{sink.bytes};
      PVObjectPtr out;
      // The last argument passes the total stream length alongside the callback.
      if (!ReadClosure(v, &Source::Read, &src, out, int64_t(sink.bytes.size())))
        state.SkipWithError("read failed");
      benchmark::DoNotOptimize(out._unVal.raw);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.bytes.size()));
  }
  pv_close(v);
}
BENCHMARK(BM_ReadScript);
} // namespace

BENCHMARK_MAIN();

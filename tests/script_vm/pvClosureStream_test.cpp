/*
 * Round-trips script closures through an in-memory byte stream and checks both directions of the
 * closure serializer. MemWriter and MemReader serve as the write and read callbacks. build_full
 * turns a FullSpec into a function prototype, and the fixture wraps prototypes into closures over
 * the VM's root table. The fixture writes them with WriteClosure and reads them back with
 * ReadClosure, with the stream size either known or passed as -1, and expect_same_proto compares
 * the trees field by field. Further cases damage the bytes or the code to check the reader's
 * refusals and messages, and compiled scripts and the public pv_ calls are checked to run alike
 * after a round trip.
 */
#include "script_vm/pvClosureStream.h"

#include "script_vm/pvApiCall.h"

#include "pvTestAsm.h"
#include "script_vm/pvCompiler.h"
#include "script_vm/pvFusedOps.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Write function target: collects the bytes, records the size of every call and can be told
// to fail from a given call on.
struct MemWriter
{
  // Every byte accepted so far, in call order; a failing call adds nothing here.
  Bytes data;
  // The size asked for by each call, the failing one included, so a test can count calls and spot
  // size-0 writes.
  std::vector<int64_t> calls;
  // Zero-based index of the first call to fail, and -1 for no failure. With 3, calls 0 to 2 write
  // and the fourth returns 0.
  int64_t fail_at_call = -1;

  // Has the write callback's shape: returns the number of bytes taken, or 0 to signal failure.
  static int64_t Write(void *up, void *buf, int64_t size)
  {
    MemWriter *w = static_cast<MemWriter *>(up);
    w->calls.push_back(size);
    // calls.size() already counts this call, so fail_at_call 0 makes even the first call fail.
    if (w->fail_at_call >= 0 && int64_t(w->calls.size()) > w->fail_at_call)
      return 0;
    w->data.insert(w->data.end(), static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size);
    return size;
  }
};

// Read function source: hands out what is left, which is short at the end of the bytes.
struct MemReader
{
  // Held by reference, so the bytes must outlive the reader.
  const Bytes &data;
  size_t pos = 0;
  // Biggest single size asked for, so a test can bound how much the reader requests at once
  // whatever counts the stream claims.
  int64_t largest_request = 0;

  static int64_t Read(void *up, void *buf, int64_t size)
  {
    MemReader *r = static_cast<MemReader *>(up);
    r->largest_request = std::max(r->largest_request, size);
    // Clamps to what is left: with 10 bytes left and 16 asked it returns 10, and once pos reaches
    // the end it returns 0.
    int64_t n = std::min<int64_t>(size, int64_t(r->data.size() - r->pos));
    if (n > 0)
      memcpy(buf, r->data.data() + r->pos, size_t(n));
    r->pos += size_t(n);
    return n;
  }
};

// A prototype with every list the stream carries; fields left empty stay empty.
struct FullSpec
{
  // Code, literals, counts and nested functions as the shared assembler helpers describe them.
  ProtoSpec base;
  std::vector<std::string> paramnames; // overrides the assembler's "this", "p1", ...
  std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> locals; // name, slot, first, last
  std::vector<std::string> outernames;
  std::vector<PVObjectPtr> outersrc; // overrides the integer sources of base.outers
  bool generator = false;
  std::string sourcename = "test.nut";
  // When set, the prototype's name is left null instead of being a string.
  bool nullname = false;
};

// Allocates a prototype sized from the spec's lists and copies each list in. Missing parameter
// names default to this, p1, p2 and so on, and missing outer names to o0, o1 and so on. Outer
// sources come from outersrc when it has an entry, else from the integer in base.outers. The
// result has no owner until a PVObjectPtr takes it, as closure_of or a parent's functions list
// does.
PVFunctionProto *build_full(PVVM *v, const FullSpec &s)
{
  const ProtoSpec &b = s.base;
  PVFunctionProto *f = PVFunctionProto::Create(v->_ss, b.features, int64_t(b.code.size()), int64_t(b.literals.size()),
    b.nparams, int64_t(b.functions.size()), int64_t(b.outers.size()), int64_t(b.lines.size()), int64_t(s.locals.size()),
    int64_t(b.defaultslots.size()));
  for (size_t i = 0; i < b.code.size(); i++)
    f->_instructions[i] = b.code[i];
  for (size_t i = 0; i < b.literals.size(); i++)
    f->_literals[i] = b.literals[i];
  for (int64_t i = 0; i < b.nparams; i++)
  {
    // For nparams 3 and no names this gives this, p1, p2.
    std::string n = size_t(i) < s.paramnames.size() ? s.paramnames[size_t(i)] : i == 0 ? "this" : "p" + std::to_string(i);
    f->_parameters[i] = PVObjectPtr(v->NewString(n.c_str()));
  }
  for (size_t i = 0; i < b.functions.size(); i++)
    f->_functions[i] = PVObjectPtr(b.functions[i]);
  for (size_t i = 0; i < b.outers.size(); i++)
  {
    f->_outervalues[i]._type = b.outers[i].first;
    f->_outervalues[i]._src = i < s.outersrc.size() ? s.outersrc[i] : PVObjectPtr(b.outers[i].second);
    std::string n = i < s.outernames.size() ? s.outernames[i] : std::string("o").append(std::to_string(i));
    f->_outervalues[i]._name = PVObjectPtr(v->NewString(n.c_str()));
  }
  for (size_t i = 0; i < s.locals.size(); i++)
  {
    PVLocalVarInfo &l = f->_localvarinfos[i];
    l._name = PVObjectPtr(v->NewString(std::get<0>(s.locals[i]).c_str()));
    l._pos = std::get<1>(s.locals[i]);
    l._start_op = std::get<2>(s.locals[i]);
    l._end_op = std::get<3>(s.locals[i]);
  }
  for (size_t i = 0; i < b.defaultslots.size(); i++)
    f->_defaultparams[i] = b.defaultslots[i];
  for (size_t i = 0; i < b.lines.size(); i++)
    f->_lineinfos[i] = PVLineInfo{b.lines[i].first, b.lines[i].second};
  f->_stacksize = b.stacksize;
  f->_varparams = b.varparams;
  f->_bgenerator = s.generator;
  f->_name = s.nullname ? PVObjectPtr() : PVObjectPtr(v->NewString(b.name.c_str()));
  f->_sourcename = PVObjectPtr(v->NewString(s.sourcename.c_str()));
  // The text pointer comes from the VM's pool of source names, which the cross-VM test compares
  // against.
  f->_sourcename_ptr = v->LookupSourceName(s.sourcename.c_str());
  return f; // unowned until the caller's handle takes it
}

// Fixture over the VM v from VmInternalsTest; the helpers act on v unless another VM is passed in.
class ClosureStreamTest : public VmInternalsTest
{
protected:
  PVObjectPtr str(const char *s, int64_t len = -1) { return PVObjectPtr(v->NewString(s, len)); }

  // The handle holds the prototype while the closure is made; the closure's root is a weak
  // reference to this VM's root table.
  PVObjectPtr closure_of(PVFunctionProto *f)
  {
    PVObjectPtr hold(f);
    PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
    return PVObjectPtr(PVClosure::Create(v->_ss, f, root));
  }
  PVObjectPtr closure_of(const FullSpec &s) { return closure_of(build_full(v, s)); }

  // A failed write is reported with the VM's last error, and whatever was collected is still
  // returned.
  Bytes write(const PVObject &clo)
  {
    MemWriter w;
    EXPECT_TRUE(WriteClosure(v, clo, &MemWriter::Write, &w)) << last_error(v);
    return w.data;
  }
  // Reads with the stream size known (the default) or unknown.
  bool read(const Bytes &b, PVObjectPtr &out, bool known = true, PVVM *into = nullptr)
  {
    MemReader r{b};
    // A size of -1 tells the reader that the stream length is unknown.
    return ReadClosure(into ? into : v, &MemReader::Read, &r, out, known ? int64_t(b.size()) : -1);
  }

  // A one-function closure returning its literal 0.
  FullSpec simple()
  {
    FullSpec s;
    s.base.literals = {str("hello")};
    s.base.stacksize = 2;
    s.base.name = "main";
    // Slot 1 gets literal 0 and is returned; stacksize 2 covers slots 0 and 1.
    s.base.code = {I(OP_LOAD, 1, 0), I(OP_RETURN, 1, 1)};
    return s;
  }
};

// Compares two prototype trees field by field.
void expect_same_proto(const PVFunctionProto *a, const PVFunctionProto *b, const std::string &where)
{
  // a is the original and b the copy, whose docstring must be null. Counts use ASSERT because the
  // loops below index both trees by a's counts; an ASSERT failure returns from this call only.
  SCOPED_TRACE(where);
  // Strings compare by length and bytes, so embedded zeros count. Floats compare by their 4 bytes,
  // so NaN and -0.0 match themselves where == would reject NaN or equate -0.0 with 0.0.
  auto same_value = [](const PVObject &x, const PVObject &y) {
    if (x._type != y._type)
      return false;
    if (x._type == OT_STRING)
      return x._unVal.pString->_len == y._unVal.pString->_len &&
             memcmp(x._unVal.pString->_val, y._unVal.pString->_val, size_t(x._unVal.pString->_len)) == 0;
    if (x._type == OT_FLOAT)
      return memcmp(&x._unVal.fFloat, &y._unVal.fFloat, 4) == 0;
    return x._unVal.raw == y._unVal.raw;
  };
  EXPECT_EQ(a->lang_features, b->lang_features);
  ASSERT_EQ(a->_nliterals, b->_nliterals);
  ASSERT_EQ(a->_nparameters, b->_nparameters);
  ASSERT_EQ(a->_noutervalues, b->_noutervalues);
  ASSERT_EQ(a->_nlocalvarinfos, b->_nlocalvarinfos);
  ASSERT_EQ(a->_nlineinfos, b->_nlineinfos);
  ASSERT_EQ(a->_ndefaultparams, b->_ndefaultparams);
  ASSERT_EQ(a->_ninstructions, b->_ninstructions);
  ASSERT_EQ(a->_nfunctions, b->_nfunctions);
  EXPECT_TRUE(same_value(a->_sourcename, b->_sourcename));
  EXPECT_STREQ(a->_sourcename_ptr, b->_sourcename_ptr);
  EXPECT_TRUE(same_value(a->_name, b->_name));
  EXPECT_EQ(b->_docstring._type, OT_NULL);
  for (int64_t i = 0; i < a->_nliterals; i++)
    EXPECT_TRUE(same_value(a->_literals[i], b->_literals[i])) << "literal " << i;
  for (int64_t i = 0; i < a->_nparameters; i++)
    EXPECT_TRUE(same_value(a->_parameters[i], b->_parameters[i])) << "parameter " << i;
  for (int64_t i = 0; i < a->_noutervalues; i++)
  {
    EXPECT_EQ(a->_outervalues[i]._type, b->_outervalues[i]._type);
    EXPECT_TRUE(same_value(a->_outervalues[i]._src, b->_outervalues[i]._src));
    EXPECT_TRUE(same_value(a->_outervalues[i]._name, b->_outervalues[i]._name));
  }
  for (int64_t i = 0; i < a->_nlocalvarinfos; i++)
  {
    const PVLocalVarInfo &x = a->_localvarinfos[i], &y = b->_localvarinfos[i];
    EXPECT_TRUE(same_value(x._name, y._name));
    EXPECT_EQ(x._pos, y._pos);
    EXPECT_EQ(x._start_op, y._start_op);
    EXPECT_EQ(x._end_op, y._end_op);
  }
  for (int64_t i = 0; i < a->_nlineinfos; i++)
  {
    EXPECT_EQ(a->_lineinfos[i]._line, b->_lineinfos[i]._line);
    EXPECT_EQ(a->_lineinfos[i]._op, b->_lineinfos[i]._op);
  }
  for (int64_t i = 0; i < a->_ndefaultparams; i++)
    EXPECT_EQ(a->_defaultparams[i], b->_defaultparams[i]);
  // Instructions compare as one raw block of bytes.
  EXPECT_EQ(memcmp(a->_instructions, b->_instructions, sizeof(PVInstruction) * size_t(a->_ninstructions)), 0);
  EXPECT_EQ(a->_stacksize, b->_stacksize);
  EXPECT_EQ(a->_bgenerator, b->_bgenerator);
  EXPECT_EQ(a->_varparams, b->_varparams);
  // Nested prototypes recurse with the trace path extended, e.g. main/0/0 for h inside the
  // capturing program.
  for (int64_t i = 0; i < a->_nfunctions; i++)
    expect_same_proto(a->_functions[i]._unVal.pFunctionProto, b->_functions[i]._unVal.pFunctionProto,
      where + "/" + std::to_string(i));
}

// main(x): builds g over its local x with the default b = 100 and returns g(7).
// g(a, b = 100): catches a thrown "boom", then returns x + a + b + 1000 + h(), where h, nested
// in g, reads x through g's outer variable.
struct CapturingProgram
{
  FullSpec main, g, h;
};

// Builds the three specs only. The caller builds h first, puts it into g's functions, then puts g
// into main's, so a test may damage any spec before building. Worked result: main(5) gives 5 + 7 +
// 100 + 1000 + 5 = 1117.
CapturingProgram capturing_program(ClosureStreamTest &, PVVM *v)
{
  CapturingProgram p;
  p.h.base.name = "h";
  p.h.base.stacksize = 2;
  // otOUTER 0 names g's outer 0, not a stack slot.
  p.h.base.outers = {{otOUTER, 0}};
  p.h.outernames = {"x"};
  p.h.base.code = {I(OP_GETOUTER, 1, 0), I(OP_RETURN, 1, 1)};

  p.g.base.name = "g";
  p.g.base.nparams = 3;
  p.g.paramnames = {"this", "a", "b"};
  p.g.base.stacksize = 10;
  // otLOCAL 1 captures main's slot 1, which holds x.
  p.g.base.outers = {{otLOCAL, 1}};
  p.g.outernames = {"x"};
  // The default of b is read from main's slot 3, which op 1 of main fills with 100.
  p.g.base.defaultslots = {3};
  p.g.base.literals = {PVObjectPtr(v->NewString("boom"))};
  p.g.base.code = {
    I(OP_PUSHTRAP, 3, 4),    // 0: try, the handler is at 5 and receives the error in s3
    I(OP_LOAD, 4, 0),        // 1
    I(OP_THROW, 4),          // 2: throw "boom"
    I(OP_POPTRAP, 1),        // 3
    I(OP_JMP, 0, 1),         // 4: to 6
    I(OP_LOADINT, 5, 1000),  // 5: catch
    I(OP_GETOUTER, 6, 0),    // 6: s6 = x
    I(OP_ADD, 6, 1, 6),      // 7: + a
    I(OP_ADD, 6, 2, 6),      // 8: + b
    I(OP_ADD, 6, 5, 6),      // 9: + 1000
    I(OP_CLOSURE, 7, 0),     // 10: s7 = h
    I(OP_MOVE, 8, 0),        // 11
    I(OP_CALL, 7, 7, 8, 1),  // 12: s7 = h()
    I(OP_ADD, 6, 7, 6),      // 13
    I(OP_RETURN, 1, 6),      // 14
  };
  p.g.base.lines = {{10, 0}, {11, 5}, {12, 10}};
  // Tuples are name, slot, first op, last op; e lives only in the catch block.
  p.g.locals = {{"a", 1, 0, 14}, {"b", 2, 0, 14}, {"e", 3, 5, 6}};

  p.main.base.name = "main";
  p.main.base.nparams = 2;
  p.main.paramnames = {"this", "x"};
  p.main.base.stacksize = 8;
  // These feature flags must survive the stream unchanged.
  p.main.base.features = LF_STRICT_BOOL | LF_NO_PLUS_CONCAT;
  p.main.base.code = {
    I(OP_LINE, 0, 1),         // 0
    I(OP_LOADINT, 3, 100),    // 1: the default of b
    I(OP_CLOSURE, 2, 0),      // 2: s2 = g
    I(OP_MOVE, 4, 0),         // 3
    I(OP_LOADINT, 5, 7),      // 4
    I(OP_CALL, 6, 2, 4, 2),   // 5: s6 = g(7)
    I(OP_RETURN, 1, 6),       // 6
  };
  p.main.base.lines = {{1, 0}, {2, 3}};
  p.main.locals = {{"x", 1, 0, 6}, {"g", 2, 3, 6}};
  return p;
}

TEST_F(ClosureStreamTest, LiteralsOfEveryKindRoundTrip)
{
  FullSpec s = simple();
  const char zeros[] = {'a', 0, 'b', 0};
  // Covers null, both bools, INT64_MIN, a NaN and -0.0, the empty string, a string with embedded
  // zeros and one of 300 bytes.
  s.base.literals = {PVObjectPtr(), PVObjectPtr(true), PVObjectPtr(false), PVObjectPtr(int64_t(-5)),
    PVObjectPtr(int64_t(INT64_MIN)), PVObjectPtr(1.5f), PVObjectPtr(-0.0f), PVObjectPtr(std::nanf("")),
    str(""), str("hello"), str(zeros, 4), str(std::string(300, 'q').c_str())};
  s.base.varparams = true;
  s.base.nparams = 2;
  // Bit 63 is set alongside a real flag, so the features word must travel as all 64 bits.
  s.base.features = LF_EXPLICIT_THIS | (uint64_t(1) << 63);
  s.nullname = true;
  s.base.stacksize = 3;
  PVObjectPtr clo = closure_of(s);
  Bytes b = write(clo);
  PVObjectPtr back;
  ASSERT_TRUE(read(b, back)) << last_error(v);
  ASSERT_EQ(back._type, OT_CLOSURE);
  expect_same_proto(clo._unVal.pClosure->_function, back._unVal.pClosure->_function, "root");
  // Index 10 is the 4-byte string that holds zeros.
  const PVObjectPtr &z = back._unVal.pClosure->_function->_literals[10];
  EXPECT_EQ(z._unVal.pString->_len, 4) << "a string with 0 bytes comes back whole";
  // true comes back with integer payload 1.
  EXPECT_EQ(back._unVal.pClosure->_function->_literals[1]._unVal.nInteger, 1);
  EXPECT_EQ(write(back), b) << "writing what was read gives the same bytes";
}

TEST_F(ClosureStreamTest, NestedFunctionsWithOutersDefaultsTrapsAndDebugInfoRoundTripAndRun)
{
  CapturingProgram p = capturing_program(*this, v);
  PVFunctionProto *h = build_full(v, p.h);
  p.g.base.functions = {h};
  PVFunctionProto *g = build_full(v, p.g);
  p.main.base.functions = {g};
  PVObjectPtr clo = closure_of(p.main);

  PVObjectPtr res;
  // The program runs first on the writing VM, proving it correct before any stream is involved.
  ASSERT_TRUE(run_closure(v, clo, {PVObjectPtr(int64_t(5))}, res)) << last_error(v);
  ASSERT_EQ(res._type, OT_INTEGER);
  ASSERT_EQ(res._unVal.nInteger, 5 + 7 + 100 + 1000 + 5) << "the program itself is right";

  Bytes b = write(clo);
  // Read into a second VM: the closure belongs to that VM's root table.
  PVVM *other = pv_open(1024);
  {
    PVObjectPtr back;
    // Dropping the last byte cuts into the tail.
    Bytes cut(b.begin(), b.end() - 1);
    EXPECT_FALSE(read(cut, back, true, other));
    EXPECT_EQ(other->_nsourcenames, 0) << "a refused stream leaves no pooled source name behind";
    ASSERT_TRUE(read(b, back, true, other)) << last_error(other);
    PVClosure *c = back._unVal.pClosure;
    // main and g share the source name test.nut, so one pooled entry serves both.
    ASSERT_EQ(other->_nsourcenames, 1);
    EXPECT_EQ(c->_function->_sourcename_ptr, other->_sourcenames[0]) << "the reading thread's pooled text";
    EXPECT_EQ(c->_function->_functions[0]._unVal.pFunctionProto->_sourcename_ptr, other->_sourcenames[0]);
    expect_same_proto(clo._unVal.pClosure->_function, c->_function, "main");
    ASSERT_NE(c->_root, nullptr);
    EXPECT_EQ(c->_root->_obj._unVal.pTable, other->RootTable());
    EXPECT_EQ(c->_root->_obj._unVal.pTable, other->_roottable._unVal.pTable);
    // Op 4 of main lies after the line entry at op 3, so its line is 2.
    EXPECT_EQ(c->_function->LineAt(c->_function->_instructions + 4), 2);
    PVObjectPtr res2;
    ASSERT_TRUE(run_closure(other, back, {PVObjectPtr(int64_t(-20))}, res2)) << last_error(other);
    ASSERT_EQ(res2._type, OT_INTEGER);
    // With x = -20: -20 + 7 + 100 + 1000 - 20 = 1067.
    EXPECT_EQ(res2._unVal.nInteger, -20 + 7 + 100 + 1000 - 20);
  }
  // The braces above release back before pv_close, so the close can report no live blocks.
  int64_t live = -1;
  pv_close(other, &live);
  EXPECT_EQ(live, 0);
}

TEST_F(ClosureStreamTest, SmallestClosureLayout)
{
  FullSpec s;
  s.base.name = "f";
  s.sourcename = "s";
  s.base.stacksize = 1;
  s.base.code = {I(OP_RETURN, 0xFF)};
  PVObjectPtr clo = closure_of(s);
  MemWriter w;
  ASSERT_TRUE(WriteClosure(v, clo, &MemWriter::Write, &w)) << last_error(v);
  // Worked size: the record terms sum to 106 + 56 + 17 = 179 bytes, so the stream is 18 + 179 + 4
  // = 201 bytes. Each (4 + 8 + n) is a tagged string of n characters: the source s, the name f and
  // the parameter this.
  const size_t header = 2 + 16, tail = 4;
  const size_t record = 4 + (4 + 8 + 1) + (4 + 8 + 1) + 4 + 9 * 8 // markers, names, numbers
                        + 4 + 4 + (4 + 8 + 4) + 4 + 4 + 4 + 4 + 4 + 8 + 4 // lists, "this", the code
                        + 8 + 1 + 8;
  EXPECT_EQ(w.data.size(), header + record + tail);
  // 22 bytes: the 18-byte header followed by the first 4-byte part marker.
  const Bytes head = {0xFA, 0xFA, 0x52, 0x49, 0x51, 0x53, 1, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0x54, 0x52, 0x41, 0x50};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), w.data.begin()));
  // The stream ends with the 4-byte tail.
  EXPECT_TRUE(std::equal(w.data.end() - 4, w.data.end(), Bytes{0x4C, 0x49, 0x41, 0x54}.begin()));
  // The empty line and default blocks still go out as calls of size 0.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), 0), 2);
  PVObjectPtr back;
  ASSERT_TRUE(read(w.data, back)) << last_error(v);
  PVObjectPtr res;
  // RETURN with 0xFF gives null, which shows that the read copy runs.
  ASSERT_TRUE(run_closure(v, back, {}, res)) << last_error(v);
  EXPECT_EQ(res._type, OT_NULL);
}

// Large lists and strings go through the piecewise path when the stream size is unknown.
TEST_F(ClosureStreamTest, LargeBlocksWithUnknownStreamSize)
{
  FullSpec s = simple();
  // 200000 bytes with a single 'A' at 123456, so a piece stored at the wrong offset shows up in
  // the comparison.
  std::string big(200000, 'z');
  big[123456] = 'A';
  s.base.literals = {str(big.c_str(), int64_t(big.size()))};
  // 20000 LINE ops make 160000 bytes of code ahead of the load and the return.
  s.base.code.assign(20000, I(OP_LINE, 0, 3));
  s.base.code.push_back(I(OP_LOAD, 1, 0));
  s.base.code.push_back(I(OP_RETURN, 1, 1));
  PVObjectPtr clo = closure_of(s);
  Bytes b = write(clo);
  // The same bytes are read once with the size given and once with -1.
  for (bool known : {true, false})
  {
    PVObjectPtr back;
    ASSERT_TRUE(read(b, back, known)) << last_error(v);
    expect_same_proto(clo._unVal.pClosure->_function, back._unVal.pClosure->_function, known ? "known" : "unknown");
    PVObjectPtr res;
    ASSERT_TRUE(run_closure(v, back, {}, res)) << last_error(v);
    // The returned literal keeps its full length.
    EXPECT_EQ(res._unVal.pString->_len, int64_t(big.size()));
  }
}

TEST_F(ClosureStreamTest, WriterRefusals)
{
  FullSpec withtable = simple();
  withtable.base.literals = {PVObjectPtr(PVTable::Create(v->_ss, 0))};
  FullSpec nested = simple();
  FullSpec inner = simple();
  // inner captures a local but sits nested in nested, whose own closure is the one written at the
  // end.
  inner.base.outers = {{otLOCAL, 1}};
  FullSpec capturing = simple();
  // capturing is written itself, so its bound outer must be refused.
  capturing.base.outers = {{otLOCAL, 1}};
  nested.base.functions = {build_full(v, inner)};

  struct Case
  {
    const char *name;
    PVObjectPtr value;
    int64_t fail_at_call;
    const char *message;
    // Expected number of write calls; 0 leaves the count to the check for refusals before writing.
    size_t calls;
  };
  // fail_at_call 0 fails the only call; 3 lets three writes through and fails the fourth, giving 4
  // calls and the longer message.
  const Case cases[] = {
    {"not a closure", PVObjectPtr(int64_t(12345)), -1, "wrong argument type, expected 'function' got '12345'", 0},
    {"a table", PVObjectPtr(PVTable::Create(v->_ss, 0)), -1, "wrong argument type, expected 'function' got 'table'", 0},
    {"bound outer variables", closure_of(capturing), -1, "a closure with free variables bound cannot be serialized", 0},
    {"table literal", closure_of(withtable), -1, "cannot serialize a table", 0},
    {"first write fails", closure_of(simple()), 0, "io error", 1},
    {"later write fails", closure_of(simple()), 3, "io error (write function failure)", 4},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    MemWriter w;
    w.fail_at_call = c.fail_at_call;
    EXPECT_FALSE(WriteClosure(v, c.value, &MemWriter::Write, &w));
    EXPECT_EQ(last_error(v), c.message);
    // Refusals starting with cannot come when the bad value is met mid-stream, so calls may
    // already have been made; the other refusals must come before any write.
    if (c.calls)
    {
      EXPECT_EQ(w.calls.size(), c.calls) << "writing stops at the failed call";
    }
    else if (std::string(c.message).rfind("cannot", 0) != 0)
    {
      EXPECT_TRUE(w.calls.empty()) << "refused before anything is written";
    }
  }
  // A nested function with outer variables is fine: only the written closure itself must be free.
  MemWriter w;
  EXPECT_TRUE(WriteClosure(v, closure_of(nested), &MemWriter::Write, &w)) << last_error(v);
}

// Offsets in the stream of `simple()` (source "test.nut", name "main").
constexpr size_t OFF_HEAD = 2, OFF_CHARSIZE = 6, OFF_INTSIZE = 10, OFF_FLOATSIZE = 14, OFF_PART1 = 18,
                 OFF_SOURCE = 22, OFF_NAME = 42, OFF_PART2 = 58, OFF_FEATURES = 62, OFF_LITERALS_N = 70,
                 OFF_INSTR_N = 118, OFF_FIRST_LITERAL = 138;

TEST_F(ClosureStreamTest, DamagedStreamsAreRefusedWithTheirMessage)
{
  const Bytes good = write(closure_of(simple()));
  ASSERT_EQ(good.size() > OFF_FIRST_LITERAL, true);
  auto put32 = [](Bytes &b, size_t at, uint32_t x) { memcpy(&b[at], &x, 4); };
  auto put64 = [](Bytes &b, size_t at, int64_t x) { memcpy(&b[at], &x, 8); };
  // The instruction block: find the two instructions of simple().
  const PVInstruction code[2] = {I(OP_LOAD, 1, 0), I(OP_RETURN, 1, 1)};
  // The code is found by searching for the 16 bytes of simple()'s two instructions, so no earlier
  // list sizes need tracing.
  size_t off_code = size_t(std::search(good.begin(), good.end(), reinterpret_cast<const uint8_t *>(code),
                             reinterpret_cast<const uint8_t *>(code) + 16) -
                           good.begin());
  ASSERT_LT(off_code, good.size());
  // Taken back from the end: the 8-byte stack size spans off_tail-17 to off_tail-10, the generator
  // flag is the byte at off_tail-9, and varparams fills the 8 bytes up to the 4-byte tail.
  const size_t off_tail = good.size() - 4, off_stacksize = off_tail - 17, off_generator = off_tail - 9,
               off_varparams = off_tail - 8;

  // Short reads report this text; damaged content reports CORRUPT.
  const char *SHORT = "io error, read function failure, the origin stream could be corrupted/trucated";
  const char *CORRUPT = "invalid or corrupted closure stream";
  struct Case
  {
    const char *name;
    std::function<void(Bytes &)> damage;
    const char *message;
    const char *unknown_size_message = nullptr; // when it differs without a known size
  };
  // Each case damages a copy of good; both read modes must give message unless
  // unknown_size_message is set.
  const Case cases[] = {
    {"empty", [](Bytes &b) { b.clear(); }, "io error"},
    {"one byte", [](Bytes &b) { b.resize(1); }, "io error"},
    {"not FA FA", [](Bytes &b) { b[1] = 0xFB; }, "invalid stream"},
    {"head written big-endian", [&](Bytes &b) { put32(b, OFF_HEAD, 0x52495153); }, CORRUPT},
    {"character size", [&](Bytes &b) { put32(b, OFF_CHARSIZE, 2); }, CORRUPT},
    {"integer size", [&](Bytes &b) { put32(b, OFF_INTSIZE, 4); }, CORRUPT},
    {"float size", [&](Bytes &b) { put32(b, OFF_FLOATSIZE, 8); }, CORRUPT},
    {"first part marker", [&](Bytes &b) { b[OFF_PART1] ^= 1; }, CORRUPT},
    {"part marker after the name", [&](Bytes &b) { b[OFF_PART2 + 3] ^= 1; }, CORRUPT},
    {"part marker before the code", [&](Bytes &b) { b[off_code - 1] ^= 1; }, CORRUPT},
    {"tail", [&](Bytes &b) { put32(b, off_tail, 0x4C494154); }, CORRUPT},
    {"cut in the header", [](Bytes &b) { b.resize(9); }, SHORT},
    {"cut in the instruction block", [&](Bytes &b) { b.resize(off_code + 11); }, SHORT},
    {"cut before the tail", [&](Bytes &b) { b.resize(off_tail + 2); }, SHORT},
    {"source name not a string", [&](Bytes &b) { put32(b, OFF_SOURCE, OT_INTEGER); }, CORRUPT},
    {"name is an integer", [&](Bytes &b) { put32(b, OFF_NAME, OT_INTEGER); }, CORRUPT},
    {"table tag", [&](Bytes &b) { put32(b, OFF_FIRST_LITERAL, OT_TABLE); }, "cannot serialize a table"},
    {"tag without a name", [&](Bytes &b) { put32(b, OFF_FIRST_LITERAL, 0x00ABCDEF); }, "cannot serialize a unknown"},
    {"negative string length", [&](Bytes &b) { put64(b, OFF_FIRST_LITERAL + 4, -1); }, CORRUPT},
    {"string longer than the stream", [&](Bytes &b) { put64(b, OFF_FIRST_LITERAL + 4, int64_t(1) << 50); }, SHORT},
    {"bool neither 0 nor 1",
      [&](Bytes &b) {
        // Retags the first literal as a bool, then puts 2 where its string length was.
        put32(b, OFF_FIRST_LITERAL, OT_BOOL);
        put64(b, OFF_FIRST_LITERAL + 4, 2);
      },
      CORRUPT},
    {"negative count", [&](Bytes &b) { put64(b, OFF_LITERALS_N, -1); }, CORRUPT},
    // Without a known size the reader goes on and meets the next part marker as a value.
    {"huge literal count", [&](Bytes &b) { put64(b, OFF_LITERALS_N, int64_t(1) << 40); }, SHORT,
      "cannot serialize a unknown"},
    {"huge instruction count", [&](Bytes &b) { put64(b, OFF_INSTR_N, INT64_MAX); }, SHORT},
    {"generator flag 2", [&](Bytes &b) { b[off_generator] = 2; }, CORRUPT},
    {"variable parameters 5", [&](Bytes &b) { put64(b, off_varparams, 5); }, CORRUPT},
    {"stack size beyond the limit", [&](Bytes &b) { put64(b, off_stacksize, 257); }, CORRUPT},
    {"code needs more stack", [&](Bytes &b) { put64(b, off_stacksize, 1); }, CORRUPT},
    {"opcode out of range", [&](Bytes &b) { b[off_code + 4] = 64; }, CORRUPT},
    {"literal index out of range", [&](Bytes &b) { put32(b, off_code, 1); }, CORRUPT},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.damage(b);
    for (bool known : {true, false})
    {
      SCOPED_TRACE(known ? "size known" : "size unknown");
      // The top is recorded so each refusal can be shown to leave the stack as it was and out
      // null.
      int64_t top = v->_top;
      PVObjectPtr out;
      EXPECT_FALSE(read(b, out, known));
      EXPECT_EQ(last_error(v), !known && c.unknown_size_message ? c.unknown_size_message : c.message);
      EXPECT_EQ(out._type, OT_NULL);
      EXPECT_EQ(v->_top, top);
    }
  }
  // Feature flags are any 64 bits.
  Bytes b = good;
  // All 64 feature bits set still reads.
  put64(b, OFF_FEATURES, -1);
  PVObjectPtr out;
  EXPECT_TRUE(read(b, out)) << last_error(v);
}

TEST_F(ClosureStreamTest, ClaimedCountsAreRefusedBeforeAnythingIsRead)
{
  const Bytes good = write(closure_of(simple()));
  Bytes b = good;
  // 2^40 instructions can never fit the remaining bytes, so with the size known the reader can
  // refuse on the count alone.
  int64_t huge = int64_t(1) << 40;
  memcpy(&b[OFF_INSTR_N], &huge, 8);
  MemReader r{b};
  PVObjectPtr out;
  EXPECT_FALSE(ReadClosure(v, &MemReader::Read, &r, out, int64_t(b.size())));
  EXPECT_EQ(r.pos, OFF_INSTR_N + 16) << "nothing past the counts is read";
  // No single request exceeds 72 bytes, so the claimed count never becomes one huge read.
  EXPECT_LE(r.largest_request, 72);
  // Counts that fit one by one but not together.
  Bytes both = good;
  // left is the number of bytes after the counts. Neither claim alone exceeds left, at 4 bytes per
  // literal tag and 8 per instruction, but together they claim about twice left, so the reader
  // must refuse the sum.
  int64_t left = int64_t(good.size() - (OFF_INSTR_N + 16));
  int64_t nlit = left / 4, ninstr = left / 8;
  memcpy(&both[OFF_LITERALS_N], &nlit, 8);
  memcpy(&both[OFF_INSTR_N], &ninstr, 8);
  MemReader r3{both};
  EXPECT_FALSE(ReadClosure(v, &MemReader::Read, &r3, out, int64_t(both.size())));
  // With the size known, the sum is refused at the counts with the short-read message.
  EXPECT_EQ(last_error(v), "io error, read function failure, the origin stream could be corrupted/trucated");
  EXPECT_EQ(r3.pos, OFF_INSTR_N + 16);
  // Without a known size, reading goes on but in bounded pieces until the bytes run out.
  MemReader r2{b};
  EXPECT_FALSE(ReadClosure(v, &MemReader::Read, &r2, out, -1));
  EXPECT_LE(r2.largest_request, 64 * 1024);
}

TEST_F(ClosureStreamTest, NestingDepthIsBounded)
{
  // levels wrappers around a leaf give levels + 1 prototypes; each wrapper holds the previous
  // prototype through its functions list.
  auto chain = [&](int levels) {
    FullSpec leaf = simple();
    PVFunctionProto *f = build_full(v, leaf);
    for (int i = 0; i < levels; i++)
    {
      FullSpec s = simple();
      s.base.functions = {f};
      f = build_full(v, s);
    }
    return write(closure_of(f));
  };
  PVObjectPtr out;
  // A chain with exactly the limit of wrappers is accepted, and one more wrapper is refused.
  EXPECT_TRUE(read(chain(PV_CLOSURESTREAM_MAX_NESTING), out)) << last_error(v);
  out.Null();
  EXPECT_FALSE(read(chain(PV_CLOSURESTREAM_MAX_NESTING + 1), out));
  // Too deep a chain reports the generic corruption message.
  EXPECT_EQ(last_error(v), "invalid or corrupted closure stream");
}

// Code and prototype checks: each case damages a working prototype tree (main, which makes
// g over its local 1, and h inside g over g's outer 0), writes it and expects the reader to
// refuse it.
TEST_F(ClosureStreamTest, UnsafeCodeIsRefused)
{
  struct Case
  {
    const char *name;
    std::function<void(CapturingProgram &)> damage;
  };
  // Replaces one instruction of a spec before it is built.
  auto code = [](FullSpec &s, size_t at, PVInstruction i) { s.base.code[at] = i; };
  // Worked cases: g has 15 ops, so JMP 10 at op 4 lands on 15 and JMP -6 lands on -1, and PUSHTRAP
  // 3, 14 at op 0 puts the handler at 15. main has 8 stack slots, so slot 8, CALL arguments 4 to 8
  // and LOADNULLS 4 to 8 all overrun. The trap opened at op 0 of g is still open at ops 1 and 2.
  const Case cases[] = {
    {"unchanged", nullptr},
    {"opcode 200", [&](CapturingProgram &p) { code(p.main, 0, I(PVOpcode(200), 0)); }},
    {"target slot beyond the stack", [&](CapturingProgram &p) { code(p.main, 1, I(OP_LOADINT, 8, 100)); }},
    {"source slot beyond the stack", [&](CapturingProgram &p) { code(p.main, 3, I(OP_MOVE, 4, 8)); }},
    {"literal index", [&](CapturingProgram &p) { code(p.g, 1, I(OP_LOAD, 4, 1)); }},
    {"negative literal index", [&](CapturingProgram &p) { code(p.g, 1, I(OP_LOAD, 4, -1)); }},
    {"literal compared with EQ", [&](CapturingProgram &p) { code(p.g, 11, I(OP_EQ, 8, 1, 0, 1)); }},
    {"outer index", [&](CapturingProgram &p) { code(p.g, 6, I(OP_GETOUTER, 6, 1)); }},
    {"outer index on set", [&](CapturingProgram &p) { code(p.g, 6, I(OP_SETOUTER, 0xFF, 1, 6)); }},
    {"function index", [&](CapturingProgram &p) { code(p.main, 2, I(OP_CLOSURE, 2, 1)); }},
    {"jump past the end", [&](CapturingProgram &p) { code(p.g, 4, I(OP_JMP, 0, 10)); }},
    {"jump before the start", [&](CapturingProgram &p) { code(p.g, 4, I(OP_JMP, 0, -6)); }},
    {"trap handler past the end", [&](CapturingProgram &p) { code(p.g, 0, I(OP_PUSHTRAP, 3, 14)); }},
    {"conditional jump past the end", [&](CapturingProgram &p) { code(p.g, 4, I(OP_JZ, 1, 100)); }},
    {"running off the end", [&](CapturingProgram &p) { code(p.main, 6, I(OP_MOVE, 1, 6)); }},
    {"popping more traps than are open", [&](CapturingProgram &p) { code(p.g, 11, I(OP_POPTRAP, 1)); }},
    {"returning inside a try", [&](CapturingProgram &p) { code(p.g, 1, I(OP_RETURN, 0xFF)); }},
    {"tail call inside a try", [&](CapturingProgram &p) { code(p.g, 1, I(OP_TAILCALL, 0xFF, 4, 4, 1)); }},
    {"trap depths disagree where paths meet", [&](CapturingProgram &p) { code(p.g, 2, I(OP_JMP, 0, 2)); }},
    {"call arguments beyond the stack", [&](CapturingProgram &p) { code(p.main, 5, I(OP_CALL, 6, 2, 4, 5)); }},
    {"nulls beyond the stack", [&](CapturingProgram &p) { code(p.main, 3, I(OP_LOADNULLS, 4, 5)); }},
    {"compound object slot", [&](CapturingProgram &p) { code(p.g, 11, I(OP_COMPOUND_ARITH, 8, (10 << 16) | 1, 2, '+')); }},
    {"foreach slots", [&](CapturingProgram &p) { code(p.g, 11, I(OP_FOREACH, 8, 1, 8)); }},
    {"table size beyond the code", [&](CapturingProgram &p) { code(p.g, 11, I(OP_NEWOBJ, 8, 1 << 30, 0, NOT_TABLE)); }},
    {"negative array size", [&](CapturingProgram &p) { code(p.g, 11, I(OP_NEWOBJ, 8, -1, 0, NOT_ARRAY)); }},
    {"appended literal", [&](CapturingProgram &p) { code(p.g, 11, I(OP_APPENDARRAY, 8, 3, AAT_LITERAL)); }},
    {"stack size 0", [](CapturingProgram &p) { p.h.base.stacksize = 0; }},
    {"stack size 257", [](CapturingProgram &p) { p.main.base.stacksize = 257; }},
    {"no parameters", [](CapturingProgram &p) { p.h.base.nparams = 0; }},
    {"parameters beyond the stack", [](CapturingProgram &p) { p.h.base.nparams = 3; }},
    {"no instructions", [](CapturingProgram &p) { p.h.base.code.clear(); }},
    {"outer kind 2", [](CapturingProgram &p) { p.h.base.outers[0].first = PVOuterType(2); }},
    {"captured local beyond the enclosing stack", [](CapturingProgram &p) { p.g.base.outers[0].second = 8; }},
    {"outer of the enclosing function out of range", [](CapturingProgram &p) { p.h.base.outers[0].second = 1; }},
    {"outer source not an integer", [&](CapturingProgram &p) { p.h.outersrc = {str("x")}; }},
    {"default slot beyond the enclosing stack", [](CapturingProgram &p) { p.g.base.defaultslots = {8}; }},
    {"local record slot beyond the stack", [](CapturingProgram &p) { std::get<1>(p.g.locals[0]) = 10; }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh program, and the damage is applied before building so that it
    // reaches the stream.
    CapturingProgram p = capturing_program(*this, v);
    if (c.damage)
      c.damage(p);
    PVFunctionProto *h = build_full(v, p.h);
    p.g.base.functions = {h};
    PVFunctionProto *g = build_full(v, p.g);
    p.main.base.functions = {g};
    // The writer accepts every damaged tree here; the checks under test are the reader's.
    Bytes b = write(closure_of(p.main));
    PVObjectPtr out;
    bool ok = read(b, out);
    // The unchanged case proves the untouched program reads, so each refusal is due to its damage.
    if (!c.damage)
    {
      ASSERT_TRUE(ok) << last_error(v);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(last_error(v), "invalid or corrupted closure stream");
    EXPECT_EQ(out._type, OT_NULL);
  }
}

TEST_F(ClosureStreamTest, ParameterNamesAndFunctionOutersAreChecked)
{
  FullSpec s = simple();
  PVFunctionProto *f = build_full(v, s);
  PVObjectPtr clo = closure_of(f);
  // Parameter names must be strings; an integer name is written out and refused on reading.
  f->_parameters[0].setInt(3);
  Bytes b = write(clo);
  PVObjectPtr out;
  EXPECT_FALSE(read(b, out));
  EXPECT_EQ(last_error(v), "invalid or corrupted closure stream");

  // A stream whose own function refers to outer variables: the closure made from it would
  // have nothing to read them from.
  FullSpec withouter = simple();
  withouter.base.outers = {{otLOCAL, 0}};
  PVObjectPtr g(build_full(v, withouter));
  MemWriter w;
  // The same 18 header bytes WriteClosure emits, as SmallestClosureLayout shows. WriteClosure
  // refuses a closure with outers, so the record is written directly by WriteProto and closed with
  // the tail.
  w.data = {0xFA, 0xFA, 0x52, 0x49, 0x51, 0x53, 1, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0};
  ASSERT_TRUE(WriteProto(v, g._unVal.pFunctionProto, &MemWriter::Write, &w)) << last_error(v);
  w.data.insert(w.data.end(), {0x4C, 0x49, 0x41, 0x54});
  EXPECT_FALSE(read(w.data, out));
  EXPECT_EQ(last_error(v), "invalid or corrupted closure stream");
  EXPECT_EQ(out._type, OT_NULL);
}

// Compiled scripts: what the compiler makes passes every check of the reader, and the closure
// read back prints and answers exactly what the original did.
namespace compiled
{
// Captures print and error output, so each run yields text that can be compared.
class CompiledClosureStreamTest : public ClosureStreamTest
{
protected:
  void SetUp() override
  {
    ClosureStreamTest::SetUp();
    v->_ss->_printfunc = capture_print;
    v->_ss->_errorfunc = capture_print;
  }
  // Output and result of running a closure (the result as text, or the error).
  std::string run(const PVObject &clo, PVVM *on = nullptr)
  {
    PVVM *vm = on ? on : v;
    captured_print.clear();
    PVObjectPtr res;
    bool ok = run_closure(vm, clo, {}, res);
    PVObjectPtr s;
    if (ok)
      vm->ToString(res, s);
    // Returns the captured output followed by => and the result text, or by error: and the last
    // error.
    return captured_print + (ok ? "=> " + std::string(s._unVal.pString->_val) : "error: " + last_error(vm));
  }
  // Compiles src, writes and reads the closure, and compares the prototypes and the rewritten
  // bytes. It then runs the original here and the copy on a fresh VM, and expects the same text
  // from both.
  void round_trip(const std::string &name, const std::string &src)
  {
    SCOPED_TRACE(name);
    PVObjectPtr proto;
    ASSERT_TRUE(pv_compile_buffer(v, src.data(), int64_t(src.size()), name.c_str(), proto, false)) << last_error(v);
    PVObjectPtr clo = closure_of(proto._unVal.pFunctionProto);
    Bytes b = write(clo);
    PVObjectPtr back;
    ASSERT_TRUE(read(b, back)) << last_error(v);
    expect_same_proto(proto._unVal.pFunctionProto, back._unVal.pClosure->_function, "main");
    EXPECT_EQ(write(back), b);
    std::string want = run(clo);
    // A script may change the root table it ran on: the copy runs on a fresh VM's.
    PVVM *fresh = pv_open(1024);
    fresh->_ss->_printfunc = capture_print;
    fresh->_ss->_errorfunc = capture_print;
    {
      PVObjectPtr copy;
      EXPECT_TRUE(read(b, copy, true, fresh)) << last_error(fresh);
      // Only a read that yielded a closure is run; a failed read is already reported above.
      if (copy._type == OT_CLOSURE)
      {
        EXPECT_EQ(run(copy, fresh), want);
      }
    }
    // copy is released by the braces above, so the close can count no live blocks.
    int64_t live = -1;
    pv_close(fresh, &live);
    EXPECT_EQ(live, 0) << "blocks left in the fresh VM after close";
  }
};

TEST_F(CompiledClosureStreamTest, ScriptsRoundTripAndRunAlike)
{
  // Each script exercises code the reader must accept: captured outers with defaults, traps with
  // break, foreach, nested functions, classes, generators, and nested traps with return and
  // continue. Further scripts cover varargs, null-safe access and a tail-recursive loop of depth
  // 1000.
  const std::pair<const char *, const char *> scripts[] = {
    {"captures and defaults",
      "function make(a, b = 10) { local s = a\n return function(c = 100) { s += b; return s + c } }\n"
      "local f = make(1)\n f()\n return f(5)"},
    {"try, throw and break inside try",
      "local r = []\n for (local i = 0; i < 5; i++) { try { if (i == 3) break; if (i % 2) throw i; r.append(i) }"
      " catch (e) { r.append(\"caught \" + e) } }\n local t = 0; try { t = 1; return r.len() * 10 + t } catch (e) {}"},
    {"tables, arrays and foreach",
      "local t = {a = 1, b = 2, [3] = \"x\"}\n local n = 0\n foreach (k, v in t) n += typeof v == \"integer\" ? v : 0\n"
      "local a = [1, 2.5, \"s\", null, true]\n foreach (i, v in a) n += i\n return n"},
    {"switch, while and nested functions",
      "local function g(x) { local function h(y) { return y * 2 }\n switch (x) { case 1: return h(x); default: "
      "local i = 0; while (i < x) i++; return i } }\n return g(1) + g(7)"},
    {"classes", "class A { x = 1; static y = 2; function f(a = 3) { return x + a } constructor() {} }\n"
                "class B extends A { function g() { return base.f() } }\n return B().g() * 10 + B.y"},
    {"generator", "function gen(n) { for (local i = 0; i < n; i++) yield i; return null }\n"
                  "local s = 0; foreach (v in gen(5)) s += v\n return s"},
    {"return and continue inside nested traps",
      "function f(t) { try { try { if (t) return 1; throw 2 } catch (e) { return e } } catch (e2) { return 3 } }\n"
      "local r = 0; while (true) { try { r++; if (r > 3) break; continue } catch (e) {} }\n"
      "return f(true) + f(false) + r"},
    {"variable arguments and null-safe access",
      "local function f(...) { return vargv.len() }\n local t = {a = {b = null}}\n return f(1, 2, 3) + (t?.a?.b ?? 5)"},
    {"tail call in a nested function", "function loop(n, acc) { if (n == 0) return acc; return loop(n - 1, acc + n) }\n"
                                       "return loop(1000, 0)"},
  };
  for (const auto &s : scripts)
    round_trip(s.first, s.second);
}

TEST_F(CompiledClosureStreamTest, FusedLoopsAreWrittenWithStandardOpcodes)
{
  // The interpreter runs counting loops in fused forms of its own; a stream carries only the
  // standard instructions, and the copy read back runs the same.
  const char *src = "local s = 0\n for (local i = 0; i < 10; i++) s += i\n"
                    "local j = 5\n while (j > 0) { s += j; --j }\n return s";
  PVObjectPtr proto;
  ASSERT_TRUE(pv_compile_buffer(v, src, int64_t(strlen(src)), "loops", proto, false)) << last_error(v);
  PVFunctionProto *f = proto._unVal.pFunctionProto;
  // A copy of the compiled code with each fused opcode mapped back to its standard one, which is
  // what the stream should carry.
  std::vector<PVInstruction> standard(f->_instructions, f->_instructions + f->_ninstructions);
  int fused = 0;
  for (PVInstruction &i : standard)
    if (pv_standard_opcode(i.op) != i.op)
    {
      fused++;
      i.op = pv_standard_opcode(i.op);
    }
  EXPECT_EQ(fused, 6) << "both loops fuse their increment, their backward jump and the constant compare of their head";
  PVObjectPtr clo = closure_of(f);
  Bytes b = write(clo);
  const uint8_t *code = reinterpret_cast<const uint8_t *>(standard.data());
  size_t len = standard.size() * sizeof(PVInstruction);
  // The whole standard block appears in the bytes, so every op was written in its standard form.
  EXPECT_NE(std::search(b.begin(), b.end(), code, code + len), b.end()) << "the stream holds the standard code";
  // No opcode in the mapped copy reaches the first fused one.
  for (const PVInstruction &i : standard)
    EXPECT_LT(i.op, PVFusedOpcode::OPF_INCL_LOOP);
  PVObjectPtr back;
  ASSERT_TRUE(read(b, back)) << last_error(v);
  EXPECT_EQ(write(back), b);
  // 0 + 1 + ... + 9 = 45 from the for loop and 5 + 4 + 3 + 2 + 1 = 15 from the while loop give 60.
  EXPECT_EQ(run(back), "=> 60");
  // The original, still holding its fused ops, gives the same.
  EXPECT_EQ(run(clo), "=> 60");
}

TEST_F(CompiledClosureStreamTest, LanguageTestScriptsRoundTrip)
{
  namespace fs = std::filesystem;
  // ctest names the tests' data folder (<tests>/data); run by hand, the source path serves.
  const char *data = std::getenv("VELKRIN_TEST_DATA");
  fs::path dir = data ? fs::path(data).parent_path() / "script_vm" / "lang" : fs::path(__FILE__).parent_path() / "lang";
  int scripts = 0;
  for (const auto &e : fs::directory_iterator(dir))
  {
    // The collector's scripts count what no root reaches, and here the test itself holds the
    // compiled and the read-back closures outside the roots: their output differs by design.
    if (e.path().extension() != ".nut" || e.path().filename() == "gc.nut" ||
        e.path().filename() == "generator_gc.nut")
      continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PVObjectPtr proto;
    if (!pv_compile_buffer(v, src.data(), int64_t(src.size()), "lang.nut", proto, false))
      continue; // the compile-error script
    {
      // A script whose literals hold a table (an enum used as a value) is refused by the
      // writer, as a stream holds no tables.
      MemWriter w;
      PVObjectPtr clo = closure_of(proto._unVal.pFunctionProto);
      if (!WriteClosure(v, clo, &MemWriter::Write, &w))
      {
        EXPECT_EQ(last_error(v), "cannot serialize a table") << e.path().filename();
        continue;
      }
    }
    round_trip(e.path().filename().string(), src);
    scripts++;
    // Each script starts on a fresh VM: what one leaves in the root table (or for the
    // collector) must not change what the next prints.
    proto = PVObjectPtr();
    int64_t live = -1;
    pv_close(v, &live);
    EXPECT_EQ(live, 0) << "blocks left after " << e.path().filename();
    v = pv_open(1024);
    v->_ss->_printfunc = capture_print;
    v->_ss->_errorfunc = capture_print;
  }
  // At least three scripts must have round-tripped, or the directory was likely wrong.
  EXPECT_GE(scripts, 3) << "the language scripts were found in " << dir;
}
// The public calls: the writer leaves the closure on the top, the reader pushes the closure it
// read; a refusal leaves the stack as it was, with the message as the last error.
TEST_F(CompiledClosureStreamTest, ApiWritesAndReadsClosures)
{
  // pv_compilebuffer leaves the compiled closure on the stack top.
  const std::string src = "local x = 40\nreturn x + 2";
  ASSERT_EQ(pv_compilebuffer(v, src.data(), int64_t(src.size()), "api.nut", false), PV_OK);
  const int64_t top = pv_gettop(v);
  MemWriter w;
  ASSERT_EQ(pv_writeclosure(v, &MemWriter::Write, &w), PV_OK) << last_error(v);
  EXPECT_EQ(pv_gettop(v), top) << "the written closure stays on the top";
  ASSERT_GT(w.data.size(), 2u);
  EXPECT_EQ(w.data[0], 0xFA);
  EXPECT_EQ(w.data[1], 0xFA);

  MemReader r{w.data};
  // The reader pushes the closure it read, one slot above the original.
  ASSERT_EQ(pv_readclosure(v, &MemReader::Read, &r), PV_OK) << last_error(v);
  EXPECT_EQ(r.pos, w.data.size()) << "the reader takes the whole stream";
  ASSERT_EQ(pv_gettop(v), top + 1);
  HPVOBJECT back;
  pv_getstackobj(v, -1, &back);
  ASSERT_EQ(back._type, OT_CLOSURE);
  EXPECT_EQ(write(back), w.data) << "what was read writes the same stream";
  // The root table is the single argument, serving as this; the call pushes 42, the result of x +
  // 2.
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, true, false), PV_OK) << last_error(v);
  PVInteger result = 0;
  EXPECT_EQ(pv_getinteger(v, -1, &result), PV_OK);
  EXPECT_EQ(result, 42);
  // Drops both closures and the result.
  pv_settop(v, top);

  // A closure over an outer variable: its maker's result.
  const std::string maker = "local a = 1\nreturn function() { return a }";
  ASSERT_EQ(pv_compilebuffer(v, maker.data(), int64_t(maker.size()), "maker.nut", false), PV_OK);
  // Running the maker pushes the inner closure; removing the slot below drops the maker, so the
  // inner closure over a ends up on top.
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, true, false), PV_OK) << last_error(v);
  pv_remove(v, -2);
  struct WriteCase
  {
    const char *name;
    std::function<void()> push;
    const char *message;
  };
  // Each push adds one value; a refused write must leave it in place and write nothing, and the
  // loop then pops it. The native case looks print up in the root table and removes the table.
  const WriteCase writes[] = {
    {"an integer", [&] { pv_pushinteger(v, 12345); }, "wrong argument type, expected 'function' got '12345'"},
    {"a native closure", [&] { pv_pushroottable(v); pv_pushstring(v, "print", -1); pv_get(v, -2); pv_remove(v, -2); },
      "wrong argument type, expected 'function' got 'function'"},
    {"a closure with a bound outer variable", [&] { pv_push(v, -1); },
      "a closure with free variables bound cannot be serialized"},
  };
  for (const WriteCase &c : writes)
  {
    SCOPED_TRACE(c.name);
    c.push();
    int64_t before = pv_gettop(v);
    MemWriter refused;
    EXPECT_EQ(pv_writeclosure(v, &MemWriter::Write, &refused), PV_ERROR);
    EXPECT_EQ(last_error(v), c.message);
    EXPECT_TRUE(refused.calls.empty()) << "refused before anything is written";
    EXPECT_EQ(pv_gettop(v), before);
    pv_pop(v, 1);
  }
  // Drops the inner closure.
  pv_settop(v, top);

  // The last 6 bytes, tail included, are cut off.
  Bytes cut(w.data.begin(), w.data.begin() + ptrdiff_t(w.data.size() - 6));
  struct ReadCase
  {
    const char *name;
    Bytes bytes;
    const char *message;
  };
  const ReadCase reads[] = {
    {"nothing", {}, "io error"},
    {"one byte", {0xFA}, "io error"},
    {"another head", {0xFB, 0xFA, 0, 0}, "invalid stream"},
    {"a cut stream", cut, "io error, read function failure, the origin stream could be corrupted/trucated"},
  };
  for (const ReadCase &c : reads)
  {
    SCOPED_TRACE(c.name);
    MemReader cr{c.bytes};
    EXPECT_EQ(pv_readclosure(v, &MemReader::Read, &cr), PV_ERROR);
    EXPECT_EQ(last_error(v), c.message);
    // Each refusal pushes nothing, and the message becomes the last error.
    EXPECT_EQ(pv_gettop(v), top) << "nothing is pushed";
  }
}
} // namespace compiled
} // namespace

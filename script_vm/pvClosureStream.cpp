/*
 * Turns a closure's function prototype tree into a byte stream through a host write callback, and
 * rebuilds it from a host read callback. Writer and Reader wrap the callbacks together with the VM
 * that receives error messages. Reader also tracks how many bytes a stream of known size can still
 * deliver, so each claimed count is checked against that budget before memory is reserved.
 * WriteProto and Reader::Proto handle the same records in the same order, separated by part
 * markers, and nested prototypes come depth-first before each trailer. ReadClosure only creates a
 * closure after VerifyProto, through CodeCheck, has accepted the whole parsed tree; then source
 * names are pooled and the code is fused.
 */
#include "script_vm/pvClosureStream.h"

#include "script_vm/pvFusedOps.h"

#include <algorithm>
#include <bit>
#include <vector>

// Numbers and raw records go to the stream as their in-memory bytes, so the stream layout is the
// little-endian memory image and a build with another byte order would produce a different format.
static_assert(std::endian::native == std::endian::little, "closure streams are little-endian byte images");

namespace
{
const char *const MSG_SHORT_READ = "io error, read function failure, the origin stream could be corrupted/trucated";
const char *const MSG_CORRUPT = "invalid or corrupted closure stream";
const char *const MSG_SHORT_WRITE = "io error (write function failure)";

// Stream sizes of the header words: character, integer and float width.
constexpr uint32_t STREAM_CHAR_SIZE = 1;
// The header carries these three widths and ReadClosure refuses a stream whose widths differ, so
// both sides always agree on 1-byte characters, 8-byte integers and 4-byte floats.
constexpr uint32_t STREAM_INT_SIZE = 8;
constexpr uint32_t STREAM_FLOAT_SIZE = 4;

// Fewest stream bytes each kind of record can take; used to refuse counts that cannot fit
// into what is left of a stream of known size.
constexpr int64_t MIN_OBJECT_BYTES = 4;                          // a null
// An outer record is an 8-byte kind word followed by two objects of at least 4 bytes each, so the
// smallest is 8 + 4 + 4 = 16 bytes.
constexpr int64_t MIN_OUTER_BYTES = 8 + 2 * MIN_OBJECT_BYTES;     // kind, source, name
// A local record is a name object followed by three 8-byte numbers: at least 4 + 24 = 28 bytes.
constexpr int64_t MIN_LOCAL_BYTES = MIN_OBJECT_BYTES + 3 * 8;     // name, slot, first, last
constexpr int64_t MIN_LINE_BYTES = int64_t(sizeof(PVLineInfo));   // line, instruction
constexpr int64_t MIN_INSTRUCTION_BYTES = int64_t(sizeof(PVInstruction));
// After the nine counts, WriteProto writes eight markers: one before each of the literals,
// parameters, outers, locals, lines, defaults, code and nested functions.
constexpr int64_t PART_MARKERS_AFTER_COUNTS = 8;
// The trailer is 8 + 1 + 8 = 17 bytes, and it follows the nested functions.
constexpr int64_t TRAILER_BYTES = 8 + 1 + 8; // stack size, generator flag, variable parameters
// Part marker, source name (an empty string), name (null), part marker, nine numbers, the
// remaining part markers and the trailer.
constexpr int64_t MIN_PROTO_BYTES =
  4 + (4 + 8) + MIN_OBJECT_BYTES + 4 + 9 * 8 + PART_MARKERS_AFTER_COUNTS * 4 + TRAILER_BYTES;

// When the stream size is unknown, large blocks are read in pieces of this size, so that a
// claimed length only costs memory once its bytes have arrived.
constexpr int64_t UNKNOWN_SIZE_CHUNK = 64 * 1024;

// VerifyProto refuses any frame larger than this, and slot checks in CodeCheck compare against the
// frame size.
constexpr int64_t MAX_STACK_SIZE = 256;
// A result byte equal to this marks an instruction whose result is discarded; the compiler emits
// 0xFF for a return without a value and for table slot creation.
constexpr uint8_t NO_TARGET = 0xFF;

// Keeps error messages printable when the tag matches no known type, so the format never receives
// a null string.
const char *type_name_or_unknown(uint32_t tag)
{
  const char *n = GetTypeName(tag);
  return n ? n : "unknown";
}

// Writing ---------------------------------------------------------------------------------

struct Writer
{
  // VM that receives the error message when a write fails.
  PVVM *v;
  PVWRITEFUNC write;
  void *up;

  // Any count other than n, a partial write included, is a failure; the error is raised once here
  // and each caller stops at the first false it gets.
  bool Bytes(const void *p, int64_t n)
  {
    if (write(up, const_cast<void *>(p), n) != n)
    {
      v->RaiseError("%s", MSG_SHORT_WRITE);
      return false;
    }
    return true;
  }
  // Values go out as their native little-endian bytes, 4 or 8 at a time.
  bool U32(uint32_t x) { return Bytes(&x, 4); }
  bool S64(int64_t x) { return Bytes(&x, 8); }
  bool Part() { return U32(PV_CLOSURESTREAM_PART); }
};

// Reading ---------------------------------------------------------------------------------

struct Reader
{
  PVVM *v;
  PVREADFUNC read;
  void *up;
  int64_t remaining; // bytes the stream can still deliver; -1 when unknown

  // Always returns false, so a check can end with return Fail(...) in one line.
  bool Fail(const char *msg)
  {
    v->RaiseError("%s", msg);
    return false;
  }
  bool Known() const { return remaining >= 0; }
  // Whether n records of at least `each` bytes can still be in the stream.
  bool Fits(int64_t n, int64_t each) const { return !Known() || n <= remaining / each; }

  // The budget is checked before read is called, so a short stream of known size is refused
  // without asking the host for bytes it cannot have; remaining only drops after a complete read.
  bool Bytes(void *dst, int64_t n)
  {
    if (Known() && n > remaining)
      return Fail(MSG_SHORT_READ);
    if (read(up, dst, n) != n)
      return Fail(MSG_SHORT_READ);
    if (Known())
      remaining -= n;
    return true;
  }
  bool U32(uint32_t &x) { return Bytes(&x, 4); }
  bool S64(int64_t &x) { return Bytes(&x, 8); }
  bool Expect(uint32_t want)
  {
    uint32_t x;
    if (!U32(x))
      return false;
    // A match returns true without raising anything; a mismatch raises the corrupt-stream message
    // and returns false.
    return x == want || Fail(MSG_CORRUPT);
  }
  bool Part() { return Expect(PV_CLOSURESTREAM_PART); }

  // n fixed-size records as one block: one read when the stream size is known (the count has
  // been checked against it), pieces that grow the list as bytes arrive otherwise.
  template <class T>
  bool Block(std::vector<T> &out, int64_t n)
  {
    // An empty block makes no read call at all, while WriteProto still calls write with size 0 for
    // it; both sides stay in step because zero bytes move either way.
    if (n == 0)
      return true;
    // Fits divides the budget by the record size instead of multiplying the count, so a huge
    // claimed count cannot overflow the comparison.
    if (!Fits(n, int64_t(sizeof(T))))
      return Fail(MSG_SHORT_READ);
    // Example: with 8-byte records and an unknown size the step is 65536 / 8 = 8192 records, so a
    // claim of a billion records grows the vector 8192 at a time and fails at the first short
    // read.
    int64_t step = Known() ? n : std::max<int64_t>(1, UNKNOWN_SIZE_CHUNK / int64_t(sizeof(T)));
    for (int64_t done = 0; done < n;)
    {
      int64_t k = std::min(step, n - done);
      // The vector is grown before each piece so data() covers the bytes being read; resize keeps
      // the records already read.
      out.resize(size_t(done + k));
      if (!Bytes(out.data() + done, k * int64_t(sizeof(T))))
        return false;
      done += k;
    }
    return true;
  }

  // Room for a list of n records read one by one: all of it when the count has been checked
  // against a known size, a bounded start otherwise.
  template <class T>
  static void Reserve(std::vector<T> &out, int64_t n, bool known)
  {
    // With an unknown size at most 1024 entries are reserved ahead; emplace_back grows the list
    // beyond that only as records actually parse.
    out.reserve(size_t(known ? n : std::min<int64_t>(n, 1024)));
  }

  bool Object(PVObjectPtr &o);
  bool String(PVObjectPtr &o);
  bool Proto(PVObjectPtr &out, int depth);
};

bool Reader::String(PVObjectPtr &o)
{
  int64_t len;
  if (!S64(len))
    return false;
  // Negative lengths are refused as corruption before any memory is requested.
  if (len < 0)
    return Fail(MSG_CORRUPT);
  // A zero length reads no bytes and builds the empty string directly.
  if (len == 0)
  {
    o = PVString::Create(v->_ss, "", 0);
    return true;
  }
  // With a known size the whole length is checked against the budget before the first piece is
  // read.
  if (Known() && len > remaining)
    return Fail(MSG_SHORT_READ);
  int64_t step = Known() ? len : UNKNOWN_SIZE_CHUNK;
  char *pad = nullptr;
  for (int64_t done = 0; done < len;)
  {
    int64_t k = std::min(step, len - done);
    // The pointer is fetched again on every piece, at the size read so far plus the next piece, so
    // the buffer grows only as bytes arrive.
    pad = v->_ss->GetScratchPad(done + k); // keeps the bytes already read
    if (!Bytes(pad + done, k))
      return false;
    done += k;
  }
  // The string is built from the pad with the explicit length, not from a terminator.
  o = PVString::Create(v->_ss, pad, len);
  return true;
}

bool Reader::Object(PVObjectPtr &o)
{
  uint32_t tag;
  if (!U32(tag))
    return false;
  switch (tag)
  {
    case OT_NULL: o.Null(); return true;
    // A boolean takes a full 8-byte word, as WriteObject writes it, and any value other than 0 or
    // 1 is refused.
    case OT_BOOL:
    {
      uint64_t b;
      if (!Bytes(&b, 8))
        return false;
      if (b > 1)
        return Fail(MSG_CORRUPT);
      o.setBool(b != 0);
      return true;
    }
    case OT_INTEGER:
    {
      int64_t i;
      if (!S64(i))
        return false;
      o.setInt(i);
      return true;
    }
    // Floats are 4 bytes, the width fixed by STREAM_FLOAT_SIZE in the header.
    case OT_FLOAT:
    {
      float f;
      if (!Bytes(&f, 4))
        return false;
      o.setFloat(f);
      return true;
    }
    case OT_STRING: return String(o);
    // Every other tag fails, including tags of real types that WriteObject also refuses to write.
    default: v->RaiseError("cannot serialize a %s", type_name_or_unknown(tag)); return false;
  }
}

bool Reader::Proto(PVObjectPtr &out, int depth)
{
  // Each nested prototype adds one level, so a stream cannot drive unbounded recursion; a level
  // past PV_CLOSURESTREAM_MAX_NESTING is refused before anything of it is read.
  if (depth > PV_CLOSURESTREAM_MAX_NESTING)
    return Fail(MSG_CORRUPT);
  PVObjectPtr sourcename, name;
  if (!Part() || !Object(sourcename))
    return false;
  // The source name must be a string, while the function name may also be null for a nameless
  // function.
  if (sourcename._type != OT_STRING)
    return Fail(MSG_CORRUPT);
  if (!Object(name))
    return false;
  if (name._type != OT_STRING && name._type != OT_NULL)
    return Fail(MSG_CORRUPT);
  int64_t nums[9];
  if (!Part() || !Bytes(nums, sizeof(nums)))
    return false;
  // nums[0] holds feature flags and may have any bit pattern, so only the eight counts in
  // nums[1..8] are checked for being negative.
  uint64_t features = uint64_t(nums[0]);
  int64_t nliterals = nums[1], nparams = nums[2], nouters = nums[3], nlocals = nums[4], nlines = nums[5],
          ndefaults = nums[6], ninstructions = nums[7], nfunctions = nums[8];
  for (int i = 1; i < 9; i++)
    if (nums[i] < 0)
      return Fail(MSG_CORRUPT);
  if (Known())
  {
    // The whole rest of the record at its smallest must still be in the stream. Each count is
    // bounded first, so the sum cannot overflow.
    const int64_t each[8] = {MIN_OBJECT_BYTES, MIN_OBJECT_BYTES, MIN_OUTER_BYTES, MIN_LOCAL_BYTES, MIN_LINE_BYTES,
      8, MIN_INSTRUCTION_BYTES, MIN_PROTO_BYTES};
    // The fixed part is the eight markers after the counts (32 bytes) plus the 17-byte trailer, so
    // a prototype with all counts zero still needs 49 bytes; each nested function adds at least
    // MIN_PROTO_BYTES.
    __int128 need = PART_MARKERS_AFTER_COUNTS * 4 + TRAILER_BYTES;
    for (int i = 0; i < 8; i++)
    {
      if (!Fits(nums[i + 1], each[i]))
        return Fail(MSG_SHORT_READ);
      need += __int128(nums[i + 1]) * each[i];
    }
    if (need > remaining)
      return Fail(MSG_SHORT_READ);
  }

  // Everything is parsed into local vectors first and the prototype is allocated only after the
  // trailer passes, so a failure anywhere just releases these vectors.
  std::vector<PVObjectPtr> literals, params, functions;
  std::vector<PVOuterVar> outers;
  std::vector<PVLocalVarInfo> locals;
  std::vector<PVLineInfo> lines;
  std::vector<int64_t> defaults;
  std::vector<PVInstruction> code;

  if (!Part())
    return false;
  Reserve(literals, nliterals, Known());
  for (int64_t i = 0; i < nliterals; i++)
  {
    // The entry is added before it is read so Object fills it in place; on failure the partial
    // list is released with the vector on return.
    literals.emplace_back();
    if (!Object(literals.back()))
      return false;
  }
  if (!Part())
    return false;
  Reserve(params, nparams, Known());
  for (int64_t i = 0; i < nparams; i++)
  {
    params.emplace_back();
    if (!Object(params.back()))
      return false;
  }
  if (!Part())
    return false;
  Reserve(outers, nouters, Known());
  for (int64_t i = 0; i < nouters; i++)
  {
    uint32_t kind[2]; // the low word holds the kind; the high word means nothing
    outers.emplace_back();
    if (!Bytes(kind, 8) || !Object(outers.back()._src) || !Object(outers.back()._name))
      return false;
    // The kind is stored as read; VerifyProto later checks the source index against the parent's
    // stack size or outer count for that kind.
    outers.back()._type = PVOuterType(int32_t(kind[0]));
  }
  if (!Part())
    return false;
  Reserve(locals, nlocals, Known());
  for (int64_t i = 0; i < nlocals; i++)
  {
    locals.emplace_back();
    PVLocalVarInfo &l = locals.back();
    if (!Object(l._name) || !S64(l._pos) || !S64(l._start_op) || !S64(l._end_op))
      return false;
  }
  // Lines, defaults and code are fixed-size raw records, read as blocks in the order WriteProto
  // writes them, with a marker between each.
  if (!Part() || !Block(lines, nlines) || !Part() || !Block(defaults, ndefaults) || !Part() ||
      !Block(code, ninstructions) || !Part())
    return false;
  Reserve(functions, nfunctions, Known());
  for (int64_t i = 0; i < nfunctions; i++)
  {
    functions.emplace_back();
    // Nested prototypes are read depth-first, one level deeper, before this prototype's own
    // trailer.
    if (!Proto(functions.back(), depth + 1))
      return false;
  }
  int64_t stacksize, varparams;
  uint8_t generator;
  if (!S64(stacksize) || !Bytes(&generator, 1) || !S64(varparams))
    return false;
  // The generator byte and the varargs word must each be exactly 0 or 1.
  if (generator > 1 || (varparams != 0 && varparams != 1))
    return Fail(MSG_CORRUPT);

  // The prototype is sized from the counts already read, then filled by moving in the parsed
  // objects and copying the raw records.
  PVFunctionProto *f = PVFunctionProto::Create(v->_ss, features, ninstructions, nliterals, nparams, nfunctions,
    nouters, nlines, nlocals, ndefaults);
  // hold owns the new prototype until it is handed to out at the end.
  PVObjectPtr hold(f);
  f->_sourcename = sourcename; // its pooled text is looked up once the whole tree passed the checks
  f->_name = name;
  for (int64_t i = 0; i < nliterals; i++)
    f->_literals[i].moveFrom(literals[size_t(i)]);
  for (int64_t i = 0; i < nparams; i++)
    f->_parameters[i].moveFrom(params[size_t(i)]);
  for (int64_t i = 0; i < nfunctions; i++)
    f->_functions[i].moveFrom(functions[size_t(i)]);
  for (int64_t i = 0; i < nouters; i++)
  {
    f->_outervalues[i]._type = outers[size_t(i)]._type;
    f->_outervalues[i]._src.moveFrom(outers[size_t(i)]._src);
    f->_outervalues[i]._name.moveFrom(outers[size_t(i)]._name);
  }
  for (int64_t i = 0; i < nlocals; i++)
  {
    PVLocalVarInfo &d = f->_localvarinfos[i], &s = locals[size_t(i)];
    d._name.moveFrom(s._name);
    d._pos = s._pos;
    d._start_op = s._start_op;
    d._end_op = s._end_op;
  }
  // Each raw block is copied byte for byte; a zero count skips memcpy, so an empty vector's data()
  // is never passed to it.
  if (nlines)
    memcpy(f->_lineinfos, lines.data(), sizeof(PVLineInfo) * size_t(nlines));
  if (ndefaults)
    memcpy(f->_defaultparams, defaults.data(), sizeof(int64_t) * size_t(ndefaults));
  if (ninstructions)
    memcpy(static_cast<void *>(f->_instructions), code.data(), sizeof(PVInstruction) * size_t(ninstructions));
  // The stack size is stored as read; VerifyProto bounds it to 1..MAX_STACK_SIZE before any
  // closure is made.
  f->_stacksize = stacksize;
  f->_bgenerator = generator != 0;
  f->_varparams = varparams != 0;
  out = hold;
  return true;
}

// Checking --------------------------------------------------------------------------------

// Operand checks of one prototype's code; the trap-balance walk follows in VerifyCode.
struct CodeCheck
{
  const PVFunctionProto *f;
  int64_t S, I;

  // Slots run from 0 to S - 1; with S = 4, slot 3 passes and slot 4 fails.
  bool Slot(int64_t x) const { return x >= 0 && x < S; }
  // A result byte may be NO_TARGET for a discarded result; any other value must be a slot.
  bool Target(uint8_t a) const { return a == NO_TARGET || Slot(a); }
  bool Literal(int64_t x) const { return x >= 0 && x < f->_nliterals; }
  bool Jump(int64_t pc, int64_t offset) const
  {
    // Offsets count from the next instruction: at pc 10 an offset of -11 lands on 0 and an offset
    // of 5 on 16, and the landing point must lie in 0..I-1.
    int64_t t = pc + 1 + offset;
    return t >= 0 && t < I;
  }

  bool Operands(int64_t pc, const PVInstruction &i) const
  {
    // Arguments are widened to 64 bits once, so every range check below compares without wrapping.
    const int64_t A = i._arg0, W = i._arg1, B = i._arg2, C = i._arg3;
    switch (i.op)
    {
      case OP_LINE: return true;
      case OP_LOAD: return Slot(A) && Literal(W);
      case OP_LOADINT:
      case OP_LOADFLOAT:
      case OP_LOADROOT:
      case OP_LOADBOOL:
      case OP_GETBASE:
      case OP_LOADCALLEE: return Slot(A);
      case OP_DLOAD: return Slot(A) && Literal(W) && Slot(B) && Literal(C);
      case OP_TAILCALL:
      case OP_CALL:
      // A call's arguments occupy C slots starting at B, so B + C may equal S but not exceed it;
      // with S = 8, B = 5 and C = 3 the arguments fill slots 5..7.
      case OP_NULLCALL: return Target(i._arg0) && Slot(W) && Slot(B) && B + C <= S;
      case OP_PREPCALL: return Slot(A) && Slot(W) && Slot(B) && Slot(C);
      case OP_PREPCALLK: return Slot(A) && Literal(W) && Slot(B) && Slot(C);
      case OP_GETK: return Slot(A) && Literal(W) && Slot(B);
      case OP_MOVE:
      case OP_NEG:
      case OP_NOT:
      case OP_BWNOT:
      case OP_CLONE:
      case OP_TYPEOF:
      case OP_PINCL:
      case OP_RESUME: return Slot(A) && Slot(W);
      case OP_NEWSLOT:
      case OP_SET: return Target(i._arg0) && Slot(W) && Slot(B) && Slot(C);
      case OP_DELETE:
      case OP_GET:
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_MOD:
      case OP_BITW:
      case OP_CMP:
      case OP_EXISTS:
      case OP_INSTANCEOF:
      case OP_INC:
      case OP_PINC: return Slot(A) && Slot(W) && Slot(B);
      case OP_EQ:
      // With C nonzero the second operand W is a literal index, otherwise a slot.
      case OP_NE: return Slot(A) && Slot(B) && (C ? Literal(W) : Slot(W));
      // A return either discards (A is NO_TARGET) or returns the value held in slot W.
      case OP_RETURN: return A == NO_TARGET || Slot(W);
      // Fills W slots from A with null, so W = 0 is allowed and A + W may reach S.
      case OP_LOADNULLS: return W >= 0 && A + W <= S;
      case OP_DMOVE: return Slot(A) && Slot(W) && Slot(B) && Slot(C);
      case OP_JMP: return Jump(pc, W);
      case OP_JCMP: return Slot(A) && Slot(B) && Jump(pc, W);
      case OP_JZ: return Slot(A) && Jump(pc, W);
      // Outer indices count into this prototype's own list of outer variables.
      case OP_SETOUTER: return Target(i._arg0) && W >= 0 && W < f->_noutervalues && Slot(B);
      case OP_GETOUTER: return Slot(A) && W >= 0 && W < f->_noutervalues;
      case OP_NEWOBJ:
        if (!Slot(A))
          return false;
        // A literal's initial size is its element count, which never exceeds the code.
        if (C == NOT_TABLE || C == NOT_ARRAY)
          return W >= 0 && W <= I;
        // A class's W is its base class slot, or -1 when it has none, which is what
        // ClassExpression emits without extends.
        if (C == NOT_CLASS)
          return W == -1 || Slot(W);
        return true;
      case OP_APPENDARRAY:
        if (!Slot(A))
          return false;
        if (B == AAT_STACK)
          return Slot(W);
        if (B == AAT_LITERAL)
          return Literal(W);
        return true;
      // CompoundArith packs the object slot into bits 16 and up of W and the value slot into the
      // low 16 bits; both halves must be slots.
      case OP_COMPOUND_ARITH: return Slot(A) && Slot(B) && Slot(int64_t(uint32_t(W) >> 16)) && Slot(W & 0xFFFF);
      case OP_INCL: return Slot(W);
      case OP_AND:
      case OP_OR:
      case OP_NULLCOALESCE: return Slot(A) && Slot(B) && Jump(pc, W);
      // The index must name one of this prototype's nested functions.
      case OP_CLOSURE: return Slot(A) && W >= 0 && W < f->_nfunctions;
      case OP_YIELD: return (A == NO_TARGET || Slot(W)) && B <= S;
      // Foreach uses the three consecutive slots B, B + 1 and B + 2 for index, value and iterator,
      // so B + 2 must be a slot.
      case OP_FOREACH: return Slot(A) && B + 2 < S && Jump(pc, W);
      // POSTFOREACH counts its jump from its own position rather than the next one, hence W - 1
      // here and pc + W in Traps.
      case OP_POSTFOREACH: return Slot(A) && Jump(pc, W - 1);
      case OP_PUSHTRAP: return Slot(A) && Jump(pc, W);
      case OP_POPTRAP: return true;
      case OP_THROW: return Slot(A);
      case OP_NEWSLOTA: return Slot(W) && Slot(B) && Slot(C);
      case OP_CLOSE: return W >= 0 && W <= S;
      // Any value outside the opcodes listed above is refused.
      default: return false; // not an opcode
    }
  }

  // Walks the reachable code and gives every instruction one exception-trap depth: a trap
  // handler runs at the depth its push had, a pop never removes more traps than are open,
  // and a frame is only left (return, tail call) with no trap of its own open. Execution
  // never runs past the last instruction.
  bool Traps() const
  {
    // depth holds each instruction's trap depth, -1 while unreached; work is a stack of reached
    // instructions whose successors are still to be followed.
    std::vector<int64_t> depth(size_t(I), -1), work;
    // A target outside the code fails, so falling off the end is refused; reaching an instruction
    // again with a different depth also fails, since each must have one depth.
    auto reach = [&](int64_t t, int64_t d) {
      if (t < 0 || t >= I)
        return false;
      int64_t &have = depth[size_t(t)];
      if (have == -1)
      {
        have = d;
        work.push_back(t);
        return true;
      }
      return have == d;
    };
    if (!reach(0, 0))
      return false;
    while (!work.empty())
    {
      int64_t pc = work.back();
      work.pop_back();
      int64_t d = depth[size_t(pc)];
      const PVInstruction &i = f->_instructions[pc];
      const int64_t W = i._arg1;
      bool ok = true;
      switch (i.op)
      {
        // A return needs depth 0; ReturnStatement pops every open trap before it.
        case OP_RETURN: ok = d == 0; break;
        // A throw ends the path here; where it lands is the handler already reached from its
        // PUSHTRAP.
        case OP_THROW: break;
        case OP_JMP: ok = reach(pc + 1 + W, d); break;
        case OP_JZ:
        case OP_JCMP:
        case OP_AND:
        case OP_OR:
        case OP_NULLCOALESCE: ok = reach(pc + 1, d) && reach(pc + 1 + W, d); break;
        // FOREACH may continue at the next instruction, the one after it, or its exit target.
        case OP_FOREACH: ok = reach(pc + 1, d) && reach(pc + 2, d) && reach(pc + 1 + W, d); break;
        case OP_POSTFOREACH: ok = reach(pc + 1, d) && reach(pc + W, d); break;
        // The protected body runs one trap deeper, while the handler target keeps the depth the
        // push had.
        case OP_PUSHTRAP: ok = reach(pc + 1, d + 1) && reach(pc + 1 + W, d); break;
        // A pop of n traps needs n open: at depth 2 a pop of 2 continues at depth 0, while a pop
        // of 3 fails.
        case OP_POPTRAP: ok = i._arg0 <= d && reach(pc + 1, d - i._arg0); break;
        // A tail call leaves the frame, so like a return it needs depth 0.
        case OP_TAILCALL: ok = d == 0 && reach(pc + 1, d); break;
        default: ok = reach(pc + 1, d); break;
      }
      if (!ok)
        return false;
    }
    return true;
  }
};

bool is_string(const PVObject &o) { return o._type == OT_STRING; }

// Gives every prototype of a checked tree the reading thread's pooled copy of its source name.
void pool_source_names(PVVM *v, PVFunctionProto *f)
{
  // Runs only after VerifyProto, which has made sure every source name here is a string and every
  // nested function a prototype.
  f->_sourcename_ptr = v->LookupSourceName(f->_sourcename._unVal.pString->_val);
  for (int64_t i = 0; i < f->_nfunctions; i++)
    pool_source_names(v, f->_functions[i]._unVal.pFunctionProto);
}

// Gives every prototype of a checked tree the interpreter's fused forms of its code.
void fuse_tree(PVFunctionProto *f)
{
  // Fusing runs after the checks, so VerifyProto sees only standard opcodes; WriteProto maps fused
  // ones back through pv_standard_opcode.
  pv_fuse_instructions(f);
  for (int64_t i = 0; i < f->_nfunctions; i++)
    fuse_tree(f->_functions[i]._unVal.pFunctionProto);
}
} // namespace

// Writing ---------------------------------------------------------------------------------

bool WriteObject(PVVM *v, const PVObject &o, PVWRITEFUNC write, void *up)
{
  Writer w{v, write, up};
  switch (o._type)
  {
    case OT_NULL: return w.U32(OT_NULL);
    // A boolean goes out as a full 8-byte word holding 0 or 1, whatever its stored integer is.
    case OT_BOOL: return w.U32(OT_BOOL) && w.S64(o._unVal.nInteger != 0 ? 1 : 0);
    case OT_INTEGER: return w.U32(OT_INTEGER) && w.S64(o._unVal.nInteger);
    case OT_FLOAT: return w.U32(OT_FLOAT) && w.Bytes(&o._unVal.fFloat, 4);
    case OT_STRING:
    {
      const PVString *s = o._unVal.pString;
      // The length always goes out, the bytes only when nonzero, so an empty string is just a tag
      // and a zero length.
      return w.U32(OT_STRING) && w.S64(s->_len) && (s->_len == 0 || w.Bytes(s->_val, s->_len));
    }
    // Every other type, such as a table found among the literals, cannot be written and ends the
    // write with an error.
    default: v->RaiseError("cannot serialize a %s", type_name_or_unknown(o._type)); return false;
  }
}

bool WriteProto(PVVM *v, PVFunctionProto *f, PVWRITEFUNC write, void *up)
{
  Writer w{v, write, up};
  auto obj = [&](const PVObject &o) { return WriteObject(v, o, write, up); };
  if (!w.Part() || !obj(f->_sourcename) || !obj(f->_name) || !w.Part())
    return false;
  // The first number holds the feature flags; the other eight are the counts the reader uses to
  // size and bound each section.
  const int64_t nums[9] = {int64_t(f->lang_features), f->_nliterals, f->_nparameters, f->_noutervalues,
    f->_nlocalvarinfos, f->_nlineinfos, f->_ndefaultparams, f->_ninstructions, f->_nfunctions};
  if (!w.Bytes(nums, sizeof(nums)) || !w.Part())
    return false;
  for (int64_t i = 0; i < f->_nliterals; i++)
    if (!obj(f->_literals[i]))
      return false;
  if (!w.Part())
    return false;
  for (int64_t i = 0; i < f->_nparameters; i++)
    if (!obj(f->_parameters[i]))
      return false;
  if (!w.Part())
    return false;
  for (int64_t i = 0; i < f->_noutervalues; i++)
  {
    const PVOuterVar &o = f->_outervalues[i];
    // The kind goes out as a 32-bit value padded with a zero word to fill the 8-byte field the
    // reader expects.
    const uint32_t kind[2] = {uint32_t(o._type), 0};
    if (!w.Bytes(kind, 8) || !obj(o._src) || !obj(o._name))
      return false;
  }
  if (!w.Part())
    return false;
  for (int64_t i = 0; i < f->_nlocalvarinfos; i++)
  {
    const PVLocalVarInfo &l = f->_localvarinfos[i];
    if (!obj(l._name) || !w.S64(l._pos) || !w.S64(l._start_op) || !w.S64(l._end_op))
      return false;
  }
  // The three raw blocks go out in one call each, empty ones included. The code goes out with
  // the standard opcodes of the interpreter's fused forms.
  std::vector<PVInstruction> code(f->_instructions, f->_instructions + f->_ninstructions);
  for (PVInstruction &i : code)
    i.op = pv_standard_opcode(i.op);
  if (!w.Part() || !w.Bytes(f->_lineinfos, int64_t(sizeof(PVLineInfo)) * f->_nlineinfos) || !w.Part() ||
      !w.Bytes(f->_defaultparams, 8 * f->_ndefaultparams) || !w.Part() ||
      !w.Bytes(code.data(), int64_t(sizeof(PVInstruction)) * f->_ninstructions) || !w.Part())
    return false;
  // Nested prototypes go out depth-first before this prototype's trailer, the order Reader::Proto
  // reads them in.
  for (int64_t i = 0; i < f->_nfunctions; i++)
    if (!WriteProto(v, f->_functions[i]._unVal.pFunctionProto, write, up))
      return false;
  const uint8_t generator = f->_bgenerator ? 1 : 0;
  return w.S64(f->_stacksize) && w.Bytes(&generator, 1) && w.S64(f->_varparams ? 1 : 0);
}

bool WriteClosure(PVVM *v, const PVObject &closure, PVWRITEFUNC write, void *up)
{
  if (closure._type != OT_CLOSURE)
  {
    PVObjectPtr shown = v->PrintableValue(closure);
    v->RaiseError("wrong argument type, expected '%s' got '%.50s'", GetTypeName(OT_CLOSURE),
      shown._unVal.pString->_val);
    return false;
  }
  PVFunctionProto *f = closure._unVal.pClosure->_function;
  // A stream cannot carry captured values, so only prototypes without outer variables are written;
  // on reading, VerifyProto refuses outer variables in the root anyway.
  if (f->_noutervalues > 0)
  {
    v->RaiseError("a closure with free variables bound cannot be serialized");
    return false;
  }
  // The 16-bit tag is written straight through the callback, outside Writer, with its own shorter
  // message on failure.
  uint16_t tag = PV_CLOSURESTREAM_TAG;
  if (write(up, &tag, 2) != 2)
  {
    v->RaiseError("io error");
    return false;
  }
  Writer w{v, write, up};
  // Header order is tag, head word, three widths, prototype tree and tail word; ReadClosure
  // expects exactly this sequence.
  return w.U32(PV_CLOSURESTREAM_HEAD) && w.U32(STREAM_CHAR_SIZE) && w.U32(STREAM_INT_SIZE) &&
         w.U32(STREAM_FLOAT_SIZE) && WriteProto(v, f, write, up) && w.U32(PV_CLOSURESTREAM_TAIL);
}

// Reading ---------------------------------------------------------------------------------

bool ReadClosure(PVVM *v, PVREADFUNC read, void *up, PVObjectPtr &out, int64_t stream_size)
{
  // Any negative size is taken as unknown (-1), which turns every budget check off.
  Reader r{v, read, up, stream_size < 0 ? -1 : stream_size};
  uint8_t tag[2];
  // The two tag bytes are read outside Reader::Bytes, so the budget is checked and lowered by hand
  // here.
  if ((r.Known() && r.remaining < 2) || read(up, tag, 2) != 2)
  {
    v->RaiseError("io error");
    return false;
  }
  if (r.Known())
    r.remaining -= 2;
  // Both bytes must be 0xFA, the little-endian image of PV_CLOSURESTREAM_TAG that WriteClosure
  // writes.
  if (tag[0] != 0xFA || tag[1] != 0xFA)
  {
    v->RaiseError("invalid stream");
    return false;
  }
  PVObjectPtr proto;
  if (!r.Expect(PV_CLOSURESTREAM_HEAD) || !r.Expect(STREAM_CHAR_SIZE) || !r.Expect(STREAM_INT_SIZE) ||
      !r.Expect(STREAM_FLOAT_SIZE) || !r.Proto(proto, 0) || !r.Expect(PV_CLOSURESTREAM_TAIL))
    return false;
  // Reader::Proto only sets its output on success, so proto holds a prototype here.
  PVFunctionProto *f = proto._unVal.pFunctionProto;
  // A closure made here captures nothing: the check refuses outer variables of a function
  // without an enclosing one.
  if (!VerifyProto(f, nullptr))
    return r.Fail(MSG_CORRUPT);
  // Pooling and fusing both follow verification, so they only ever see a tree whose types and
  // indices have passed every check.
  pool_source_names(v, f);
  fuse_tree(f);
  PVWeakRef *root = nullptr;
  // The closure's root is a weak reference to the root table when one is a table, null otherwise.
  if (v->_roottable._type == OT_TABLE)
    root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  // out is only assigned here, so every earlier failure leaves it unchanged.
  out = PVObjectPtr(PVClosure::Create(v->_ss, f, root));
  return true;
}

// Checking --------------------------------------------------------------------------------

bool VerifyProto(const PVFunctionProto *f, const PVFunctionProto *parent, int depth)
{
  // Mirrors the reader's nesting limit, so a tree built another way is bounded the same.
  if (depth > PV_CLOSURESTREAM_MAX_NESTING)
    return false;
  // Every slot index in the checks below must be under this frame size.
  const int64_t S = f->_stacksize;
  // `this` is always the first parameter, and the parameters live in the frame.
  if (S < 1 || S > MAX_STACK_SIZE || f->_nparameters < 1 || f->_nparameters > S || f->_ninstructions < 1)
    return false;
  if (!is_string(f->_sourcename) || (!is_string(f->_name) && f->_name._type != OT_NULL))
    return false;
  for (int64_t i = 0; i < f->_nparameters; i++)
    if (!is_string(f->_parameters[i]))
      return false;
  for (int64_t i = 0; i < f->_nlocalvarinfos; i++)
  {
    const PVLocalVarInfo &l = f->_localvarinfos[i];
    // Each local's slot must lie inside the frame.
    if (!is_string(l._name) || l._pos < 0 || l._pos >= S)
      return false;
  }
  // Outer descriptors and default slots name places in the enclosing function's frame.
  for (int64_t i = 0; i < f->_noutervalues; i++)
  {
    const PVOuterVar &o = f->_outervalues[i];
    if (!parent || !is_string(o._name) || o._src._type != OT_INTEGER)
      return false;
    int64_t src = o._src._unVal.nInteger;
    // A local outer indexes the parent's frame and an outer outer the parent's own outer list; any
    // other kind gets limit 0, so its index always fails.
    int64_t limit = o._type == otLOCAL ? parent->_stacksize : o._type == otOUTER ? parent->_noutervalues : 0;
    if (src < 0 || src >= limit)
      return false;
  }
  // Default values are evaluated in the enclosing frame, so their slots are checked against the
  // parent's stack size; the root's defaults are not checked.
  if (parent)
    for (int64_t i = 0; i < f->_ndefaultparams; i++)
      if (f->_defaultparams[i] < 0 || f->_defaultparams[i] >= parent->_stacksize)
        return false;
  CodeCheck c{f, S, f->_ninstructions};
  // Operands are checked for every instruction, reachable or not, before Traps relies on their
  // jump offsets.
  for (int64_t pc = 0; pc < c.I; pc++)
    if (!c.Operands(pc, f->_instructions[pc]))
      return false;
  if (!c.Traps())
    return false;
  for (int64_t i = 0; i < f->_nfunctions; i++)
  {
    const PVObject &n = f->_functions[i];
    // Each nested entry must be a prototype and is checked with this one as its parent, one level
    // deeper.
    if (n._type != OT_FUNCPROTO || !VerifyProto(n._unVal.pFunctionProto, f, depth + 1))
      return false;
  }
  return true;
}

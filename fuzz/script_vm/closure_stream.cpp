// Closure-stream reader: arbitrary bytes are refused or give a closure that writes back to a
// stable stream and runs. Only closures that are sure to end are run: no backward jumps, no
// tail calls, a call depth and a number of additions kept so small that neither the frames
// nor strings doubled by concatenation can grow without bound.
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvClosureStream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct Source
{
  const uint8_t *data;
  size_t size, pos;
  static int64_t Read(void *up, void *buf, int64_t n)
  {
    Source *s = static_cast<Source *>(up);
    int64_t k = std::min<int64_t>(n, int64_t(s->size - s->pos));
    if (k > 0)
      memcpy(buf, s->data + s->pos, size_t(k));
    s->pos += size_t(k);
    return k;
  }
};

struct Sink
{
  std::vector<uint8_t> bytes;
  static int64_t Write(void *up, void *buf, int64_t n)
  {
    Sink *s = static_cast<Sink *>(up);
    s->bytes.insert(s->bytes.end(), static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + n);
    return n;
  }
};

struct Shape
{
  bool runnable = true;
  int64_t calls = 0, additions = 0, longest_string = 0;
};

void survey(const PVFunctionProto *f, Shape &s)
{
  for (int64_t i = 0; i < f->_nliterals; i++)
    if (f->_literals[i]._type == OT_STRING)
      s.longest_string = std::max(s.longest_string, f->_literals[i]._unVal.pString->_len);
  for (int64_t pc = 0; pc < f->_ninstructions; pc++)
  {
    const PVInstruction &i = f->_instructions[pc];
    switch (i.op)
    {
      case OP_JMP:
      case OP_JZ:
      case OP_JCMP:
      case OP_AND:
      case OP_OR:
      case OP_NULLCOALESCE:
      case OP_PUSHTRAP:
      case OP_FOREACH:
        if (i._arg1 < 0)
          s.runnable = false;
        break;
      case OP_POSTFOREACH:
        if (i._arg1 < 1)
          s.runnable = false;
        break;
      case OP_TAILCALL: s.runnable = false; break;
      case OP_CALL:
      case OP_NULLCALL: s.calls++; break;
      case OP_ADD:
      case OP_COMPOUND_ARITH:
      case OP_INC:
      case OP_PINC:
      case OP_INCL:
      case OP_PINCL: s.additions++; break;
      default: break;
    }
  }
  for (int64_t i = 0; i < f->_nfunctions; i++)
    survey(f->_functions[i]._unVal.pFunctionProto, s);
}

// Deepest call nesting that keeps the number of frames and of executed additions small, or -1
// when even the single outermost frame could build strings that are too long.
int64_t call_depth_for(const Shape &s)
{
  const double max_frames = 2000, max_string = double(1 << 24);
  int64_t best = -1;
  double frames = 1, level = 1;
  for (int64_t d = 1; d <= 16; d++)
  {
    double additions = double(s.additions) * frames;
    if (frames > max_frames || std::ldexp(double(s.longest_string + 24), int(std::min(additions, 60.0))) > max_string)
      break;
    best = d;
    level *= double(s.calls);
    frames += level;
  }
  return best;
}

int64_t quiet_print(PVVM *) { return 0; }

// Leaves the closures nothing to call but themselves and a print that writes nothing: the
// library functions have fuzz targets of their own and would only blur this one.
void strip_root(PVVM *v)
{
  PVTable *root = v->RootTable();
  if (!root)
    return;
  root->Clear();
  PVNativeClosure *print = PVNativeClosure::Create(v->_ss, quiet_print, 0);
  PVObjectPtr hold(print);
  print->_nparamscheck = 2;
  root->NewSlot(PVObjectPtr(v->NewString("print")), hold);
}

void check(bool ok, const char *what)
{
  if (!ok)
  {
    fprintf(stderr, "closure stream fuzz: %s\n", what);
    abort();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // A small first stack, so that calls exercise its growth.
  PVVM *v = pv_open(24);
  strip_root(v);
  {
    Source known{data, size, 0};
    PVObjectPtr clo;
    bool ok = ReadClosure(v, &Source::Read, &known, clo, int64_t(size));
    Source unknown{data, size, 0};
    PVObjectPtr clo2;
    check(ReadClosure(v, &Source::Read, &unknown, clo2, -1) == ok, "a known stream size changes the outcome");
    if (ok)
    {
      Sink first, second;
      check(WriteClosure(v, clo, &Sink::Write, &first), "a read closure cannot be written");
      Source again{first.bytes.data(), first.bytes.size(), 0};
      PVObjectPtr clo3;
      check(ReadClosure(v, &Source::Read, &again, clo3, int64_t(first.bytes.size())), "a written closure is refused");
      check(again.pos == first.bytes.size(), "reading stops before the end of a written closure");
      check(WriteClosure(v, clo3, &Sink::Write, &second) && second.bytes == first.bytes, "writing is not stable");

      Shape shape;
      survey(clo._unVal.pClosure->_function, shape);
      int64_t depth = call_depth_for(shape);
      if (shape.runnable && depth > 0)
      {
        v->_ss->_maxCallDepth = depth;
        PVFunctionProto *f = clo._unVal.pClosure->_function;
        int64_t base = v->_top;
        v->Push(v->_roottable);
        for (int64_t i = 1; i < f->_nparameters; i++)
          v->Push(PVObjectPtr(int64_t(i)));
        PVObjectPtr res;
        v->Call(clo, f->_nparameters, base, res, false);
        v->Pop(f->_nparameters);
        check(v->_top == base, "the stack is not balanced after a call");
      }
    }
    if (v->RootTable())
      v->RootTable()->Clear();
  }
  int64_t live = -1;
  pv_close(v, &live);
  check(live == 0, "blocks left after the VM closed");
  return 0;
}

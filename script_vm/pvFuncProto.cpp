/*
 * Allocates a compiled function prototype and all of its arrays as one memory block. BlockSize
 * sums the header and every array, and Create lays the arrays out back to back after the header in
 * a fixed order. Release recomputes the same size from the stored counts to free the block. The
 * destructor runs element destructors, Finalize nulls the literals, and Mark reports literals and
 * nested functions to the collector. LineAt maps an instruction pointer to a source line by binary
 * search over the line records.
 */
#include "script_vm/pvFuncProto.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvSharedState.h"

#include <new>

PVFunctionProto::PVFunctionProto(PVSharedState *ss) : PVCollectable(ss) { _alloc_ctx = ss->_alloc_ctx; }

// The terms must match the layout Create builds, because Release frees with a size recomputed
// here. Literals, parameters and nested functions share one PVObjectPtr term.
size_t PVFunctionProto::BlockSize(int64_t ninstructions, int64_t nliterals, int64_t nparameters, int64_t nfunctions,
  int64_t noutervalues, int64_t nlineinfos, int64_t nlocalvarinfos, int64_t ndefaultparams)
{
  return sizeof(PVFunctionProto) + sizeof(PVInstruction) * size_t(ninstructions) +
         sizeof(PVObjectPtr) * size_t(nliterals + nparameters + nfunctions) + sizeof(PVOuterVar) * size_t(noutervalues) +
         sizeof(PVLineInfo) * size_t(nlineinfos) + sizeof(PVLocalVarInfo) * size_t(nlocalvarinfos) +
         sizeof(int64_t) * size_t(ndefaultparams);
}

// Default-constructs n objects of type T at the cursor and moves the cursor past them. The caller
// must already have reserved the room.
template <typename T>
static T *place_array(uint8_t *&cursor, int64_t n)
{
  T *arr = reinterpret_cast<T *>(cursor);
  for (int64_t i = 0; i < n; i++)
    new (&arr[i]) T();
  cursor += sizeof(T) * size_t(n);
  return arr;
}

PVFunctionProto *PVFunctionProto::Create(PVSharedState *ss, uint64_t lang_features, int64_t ninstructions,
  int64_t nliterals, int64_t nparameters, int64_t nfunctions, int64_t noutervalues, int64_t nlineinfos,
  int64_t nlocalvarinfos, int64_t ndefaultparams)
{
  size_t size = BlockSize(ninstructions, nliterals, nparameters, nfunctions, noutervalues, nlineinfos, nlocalvarinfos,
    ndefaultparams);
  void *mem = pv_vm_malloc(ss->_alloc_ctx, size);
  PVFunctionProto *f = new (mem) PVFunctionProto(ss);
  f->lang_features = lang_features;
  uint8_t *cursor = static_cast<uint8_t *>(mem) + sizeof(PVFunctionProto);
  f->_ninstructions = ninstructions;
  f->_instructions = reinterpret_cast<PVInstruction *>(cursor);
  // Instructions are plain data, so they are zeroed rather than constructed.
  memset(cursor, 0, sizeof(PVInstruction) * size_t(ninstructions));
  cursor += sizeof(PVInstruction) * size_t(ninstructions);
  f->_nliterals = nliterals;
  f->_literals = place_array<PVObjectPtr>(cursor, nliterals);
  f->_nparameters = nparameters;
  f->_parameters = place_array<PVObjectPtr>(cursor, nparameters);
  f->_nfunctions = nfunctions;
  f->_functions = place_array<PVObjectPtr>(cursor, nfunctions);
  f->_noutervalues = noutervalues;
  f->_outervalues = place_array<PVOuterVar>(cursor, noutervalues);
  f->_nlineinfos = nlineinfos;
  f->_lineinfos = place_array<PVLineInfo>(cursor, nlineinfos);
  f->_nlocalvarinfos = nlocalvarinfos;
  f->_localvarinfos = place_array<PVLocalVarInfo>(cursor, nlocalvarinfos);
  f->_ndefaultparams = ndefaultparams;
  // Default-parameter slots come last and are also zeroed, so the cursor ends exactly at the size
  // BlockSize gave.
  f->_defaultparams = reinterpret_cast<int64_t *>(cursor);
  memset(cursor, 0, sizeof(int64_t) * size_t(ndefaultparams));
  return f;
}

// Only arrays whose elements hold object references get destructor calls. Instructions, line
// records and default-parameter indices are plain data.
PVFunctionProto::~PVFunctionProto()
{
  for (int64_t i = 0; i < _nliterals; i++)
    _literals[i].~PVObjectPtr();
  for (int64_t i = 0; i < _nparameters; i++)
    _parameters[i].~PVObjectPtr();
  for (int64_t i = 0; i < _nfunctions; i++)
    _functions[i].~PVObjectPtr();
  for (int64_t i = 0; i < _noutervalues; i++)
    _outervalues[i].~PVOuterVar();
  for (int64_t i = 0; i < _nlocalvarinfos; i++)
    _localvarinfos[i].~PVLocalVarInfo();
}

void PVFunctionProto::Release()
{
  // The size and the allocation context are read before the destructor runs, because both live
  // inside the block being freed.
  size_t size = BlockSize(_ninstructions, _nliterals, _nparameters, _nfunctions, _noutervalues, _nlineinfos,
    _nlocalvarinfos, _ndefaultparams);
  PVAllocContext *ctx = _alloc_ctx;
  this->~PVFunctionProto();
  pv_vm_free(ctx, this, size);
}

void PVFunctionProto::Finalize()
{
  for (int64_t i = 0; i < _nliterals; i++)
    _literals[i].Null();
}

void PVFunctionProto::Mark(PVCollectable **chain)
{
  // A false result from pv_gc_start_mark stops the walk before any array is visited.
  if (!pv_gc_start_mark(this, chain))
    return;
  for (int64_t i = 0; i < _nliterals; i++)
    pv_gc_mark_value(_literals[i], chain);
  for (int64_t i = 0; i < _nfunctions; i++)
    pv_gc_mark_value(_functions[i], chain);
}

int64_t PVFunctionProto::LineAt(const PVInstruction *curr) const
{
  if (_nlineinfos <= 0)
    return 0;
  // The search returns the last record whose op is below the position, or record 0. Example: with
  // records at ops 0, 5 and 9 and curr at op 7, the search stops at mid 1 because the next
  // record's op, 9, is not below 7, so record 1's line is returned. At op 5 the exact hit at mid 1
  // steps back to record 0.
  int64_t op = curr - _instructions;
  int64_t low = 0, high = _nlineinfos - 1, mid = 0;
  while (low <= high)
  {
    mid = low + (high - low) / 2;
    int64_t cop = _lineinfos[mid]._op;
    if (cop > op)
      high = mid - 1;
    else if (cop < op)
    {
      if (mid < _nlineinfos - 1 && _lineinfos[mid + 1]._op >= op)
        break;
      low = mid + 1;
    }
    else
      break;
  }
  while (mid > 0 && _lineinfos[mid]._op >= op)
    mid--;
  return _lineinfos[mid]._line;
}

const char *PVFunctionProto::SourceText() const
{
  // The pooled text is preferred when it is set; otherwise the string object's own text is used.
  if (_sourcename._type != OT_STRING)
    return nullptr;
  return _sourcename_ptr ? _sourcename_ptr : _sourcename._unVal.pString->_val;
}

/*
 * Holds the compiler's state for one function and turns it into a PVFunctionProto. Frame slots in
 * _vlocals serve both as named locals and as unnamed temporaries, and the target stack says which
 * slot an expression result goes to. SetStackSize retires named locals into the local-variable
 * records when a scope closes. Names resolve first as locals and then through GetOuterVariable,
 * which walks the parent states and marks captured locals. AddInstruction folds a new instruction
 * into the previous one when a pattern matches, and BuildProto copies everything into a prototype
 * and runs the fused-form pass on it.
 */
#include "script_vm/pvFuncState.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvFusedOps.h"

#include <new>

PVFuncState::PVFuncState(PVSharedState *ss, PVFuncState *parent, PVFSERRORFUNC efunc, void *ed)
  : _parent(parent), _sharedstate(ss), _errfunc(efunc), _errtarget(ed)
{
  // Every container is bound to the shared state's allocation context. A child state inherits its
  // parent's language features, while a top-level state takes the shared default.
  PVAllocContext *ctx = ss->_alloc_ctx;
  _vlocals.init(ctx);
  _targetstack.init(ctx);
  _unresolvedbreaks.init(ctx);
  _unresolvedcontinues.init(ctx);
  _functions.Init(ctx);
  _parameters.Init(ctx);
  _outervalues.init(ctx);
  _instructions.init(ctx);
  _localvarinfos.init(ctx);
  _lineinfos.init(ctx);
  _breaktargets.init(ctx);
  _continuetargets.init(ctx);
  _blockstacksizes.init(ctx);
  _compilerlist.init(ctx);
  _defaultparams.init(ctx);
  _childstates.init(ctx);
  _literals = PVTable::Create(ss, 0);
  _strings = PVTable::Create(ss, 0);
  lang_features = parent ? parent->lang_features : ss->_defaultLangFeatures;
}

PVFuncState::~PVFuncState()
{
  // Child states are destroyed and freed newest first.
  while (!_childstates.empty())
    PopChildState();
}

void PVFuncState::Error(const char *err)
{
  _errfunc(_errtarget, err);
  // The error function unwinds; reaching this point is a broken caller.
  pv_abstract_slot();
}

int64_t PVFuncState::AllocTemp()
{
  // A temporary is a slot with a null name. The error fires only when growth is needed while
  // _stacksize is already above 255, which keeps slots within the one-byte A, B and C operands.
  PVLocalVarInfo lvi;
  lvi._start_op = 0;
  lvi._end_op = 0;
  lvi._pos = int64_t(_vlocals.size());
  _vlocals.push_back(lvi);
  if (int64_t(_vlocals.size()) > _stacksize)
  {
    if (_stacksize > 255)
      Error("internal compiler error: too many locals");
    _stacksize = int64_t(_vlocals.size());
  }
  return int64_t(_vlocals.size()) - 1;
}

int64_t PVFuncState::PushTarget(int64_t n)
{
  // The default -1 takes a fresh temporary; any other value, such as a named local's slot, is
  // pushed as given.
  if (n != -1)
  {
    _targetstack.push_back(n);
    return n;
  }
  n = AllocTemp();
  _targetstack.push_back(n);
  return n;
}

int64_t PVFuncState::PopTarget()
{
  int64_t npos = _targetstack.back();
  // When the popped target is an unnamed slot, the top frame slot is dropped, so this relies on
  // that temporary being the top slot.
  if (npos >= 0 && size_t(npos) < _vlocals.size() && _vlocals[size_t(npos)]._name._type == OT_NULL)
    _vlocals.pop_back();
  _targetstack.pop_back();
  return npos;
}

void PVFuncState::DiscardTarget()
{
  int64_t discarded = PopTarget();
  // When the last instruction writes into the discarded slot, its A becomes 0xFF, the same value
  // AddInstruction writes for a set whose A equals its value operand. While _optimization is off,
  // the previous instruction is left alone.
  if (!_optimization || _instructions.empty())
    return;
  PVInstruction &pi = _instructions.back();
  switch (pi.op)
  {
    case OP_CALL:
    case OP_NEWSLOT:
    case OP_SET:
    case OP_SETOUTER:
    case OP_NULLCALL:
      if (pi._arg0 == discarded)
        pi._arg0 = 0xFF;
      break;
    default: break;
  }
}

void PVFuncState::SetStackSize(int64_t n)
{
  // Each named local leaves with its end op set to the current position and is appended to the
  // local-variable records. An end op of -1 means the local was captured, so _outers is
  // decremented first. Temporaries are simply dropped.
  while (int64_t(_vlocals.size()) > n)
  {
    PVLocalVarInfo &lvi = _vlocals.back();
    if (lvi._name._type != OT_NULL)
    {
      if (lvi._end_op == -1)
        _outers--;
      lvi._end_op = GetCurrentPos();
      _localvarinfos.push_back(lvi);
    }
    _vlocals.pop_back();
  }
}

bool PVFuncState::IsLocal(int64_t stkpos) const
{
  // Positions that are out of range, including negative ones, count as temporaries and never as
  // locals.
  return stkpos >= 0 && size_t(stkpos) < _vlocals.size() && _vlocals[size_t(stkpos)]._name._type != OT_NULL;
}

bool PVFuncState::IsTemp(int64_t stkpos) const
{
  return stkpos < 0 || size_t(stkpos) >= _vlocals.size() || _vlocals[size_t(stkpos)]._name._type == OT_NULL;
}

int64_t PVFuncState::PushLocal(const PVObject &name)
{
  int64_t pos = int64_t(_vlocals.size());
  PVLocalVarInfo lvi;
  lvi._name = name;
  // The local's range starts at the next instruction to be emitted.
  lvi._start_op = GetCurrentPos() + 1;
  lvi._end_op = 0;
  lvi._pos = pos;
  _vlocals.push_back(lvi);
  if (int64_t(_vlocals.size()) > _stacksize)
    _stacksize = int64_t(_vlocals.size());
  return pos;
}

void PVFuncState::AddParameter(const PVObject &name)
{
  PushLocal(name);
  _parameters.push_back(name);
}

int64_t PVFuncState::GetLocalVariable(const PVObject &name) const
{
  // The search runs from the top slot down, so an inner declaration shadows an outer one of the
  // same name. Names compare by string object pointer, not by text.
  for (int64_t i = int64_t(_vlocals.size()) - 1; i >= 0; i--)
  {
    const PVObjectPtr &n = _vlocals[size_t(i)]._name;
    if (n._type == OT_STRING && name._type == OT_STRING && n._unVal.pString == name._unVal.pString)
      return i;
  }
  return -1;
}

void PVFuncState::MarkLocalAsOuter(int64_t pos)
{
  // An end op of -1 marks a captured local; SetStackSize and CountOuters read this marker.
  _vlocals[size_t(pos)]._end_op = -1;
  _outers++;
}

int64_t PVFuncState::CountOuters(int64_t stacksize) const
{
  int64_t n = 0;
  // Counts captured locals at or above the given slot, for example those of a scope about to
  // close.
  for (int64_t i = stacksize; i < int64_t(_vlocals.size()); i++)
    if (_vlocals[size_t(i)]._end_op == -1)
      n++;
  return n;
}

int64_t PVFuncState::GetOuterVariable(const PVObject &name)
{
  // An existing entry is reused, so repeated lookups return the same index.
  for (size_t i = 0; i < _outervalues.size(); i++)
    if (_outervalues[i]._name._type == OT_STRING && name._type == OT_STRING &&
        _outervalues[i]._name._unVal.pString == name._unVal.pString)
      return int64_t(i);
  if (!_parent)
    return -1;
  // Resolution recurses up the parents, and each level may add its own entry. Example: a
  // grandparent local gives the parent an otLOCAL entry, say index 0, holding the grandparent
  // slot, and gives this state an otOUTER entry whose source is 0.
  int64_t pos = _parent->GetLocalVariable(name);
  PVOuterVar ov;
  ov._name = name;
  if (pos != -1)
  {
    _parent->MarkLocalAsOuter(pos);
    ov._type = otLOCAL;
    ov._src = PVObjectPtr(pos);
  }
  else
  {
    pos = _parent->GetOuterVariable(name);
    if (pos == -1)
      return -1;
    ov._type = otOUTER;
    ov._src = PVObjectPtr(pos);
  }
  _outervalues.push_back(ov);
  return int64_t(_outervalues.size()) - 1;
}

int64_t PVFuncState::GetConstant(const PVObject &cons)
{
  PVTable *t = _literals._unVal.pTable;
  PVObjectPtr val;
  // A repeated constant returns its first index. A new constant gets the next index, which
  // BuildProto uses to place it.
  if (t->Get(cons, val))
    return val._unVal.nInteger;
  PVObjectPtr idx(_nliterals);
  t->NewSlot(cons, idx);
  _nliterals++;
  if (_nliterals > 2147483647)
    Error("internal compiler error: too many literals");
  return idx._unVal.nInteger;
}

PVObjectPtr PVFuncState::CreateString(const char *s, int64_t len)
{
  PVObjectPtr ns(PVString::Create(_sharedstate, s, len));
  // Every created string is also entered in _strings with the value 1.
  _strings._unVal.pTable->NewSlot(ns, PVObjectPtr(int64_t(1)));
  return ns;
}

PVObjectPtr PVFuncState::CreateTable()
{
  PVObjectPtr nt(PVTable::Create(_sharedstate, 0));
  _strings._unVal.pTable->NewSlot(nt, PVObjectPtr(int64_t(1)));
  return nt;
}

void PVFuncState::SetInstructionParams(int64_t pos, int64_t arg0, int64_t arg1, int64_t arg2, int64_t arg3)
{
  PVInstruction &i = _instructions[size_t(pos)];
  // A, B and C are truncated to 8 bits and W to 32.
  i._arg0 = uint8_t(arg0);
  i._arg1 = int32_t(arg1);
  i._arg2 = uint8_t(arg2);
  i._arg3 = uint8_t(arg3);
}

void PVFuncState::SetInstructionParam(int64_t pos, int64_t arg, int64_t val)
{
  PVInstruction &i = _instructions[size_t(pos)];
  switch (arg)
  {
    case 0: i._arg0 = uint8_t(val); break;
    case 1:
    // Argument numbers 1 and 4 both address W; any other number is ignored.
    case 4: i._arg1 = int32_t(val); break;
    case 2: i._arg2 = uint8_t(val); break;
    case 3: i._arg3 = uint8_t(val); break;
    default: break;
  }
}

void PVFuncState::AddLineInfos(int64_t line, bool lineop, bool force)
{
  // Unless forced, a call for the current line does nothing. A record is added only when the line
  // changes.
  if (_lastline == line && !force)
    return;
  if (lineop)
    AddInstruction(OP_LINE, 0, line);
  // The record points at the line marker (which may have replaced the previous one) or,
  // without markers, at the next instruction.
  int64_t pos = int64_t(_instructions.size()) - (lineop ? 1 : 0);
  if (_lastline != line)
  {
    PVLineInfo li;
    li._line = line;
    li._op = pos;
    _lineinfos.push_back(li);
  }
  _lastline = line;
}

void PVFuncState::AddInstruction(PVInstruction i)
{
  size_t size = _instructions.size();
  // Folds apply only while _optimization is set and only to opcodes up to OP_APPENDARRAY. A fold
  // that rewrites the previous instruction returns without appending.
  if (size > 0 && _optimization && i.op <= OP_APPENDARRAY)
  {
    PVInstruction &pi = _instructions[size - 1];
    switch (i.op)
    {
      case OP_LINE:
        // The earlier marker and its line record are dropped, so the new marker replaces them.
        if (pi.op == OP_LINE)
        {
          _instructions.pop_back();
          _lineinfos.pop_back();
        }
        break;
      case OP_LOAD:
        // Two loads become one OP_DLOAD: B takes the second load's target and C its literal index,
        // which must fit in a byte.
        if (pi.op == OP_LOAD && i._arg1 <= 255)
        {
          pi.op = OP_DLOAD;
          pi._arg2 = i._arg0;
          pi._arg3 = uint8_t(i._arg1);
          return;
        }
        break;
      case OP_PREPCALL:
        // A literal load into a temporary that the call reads through W becomes OP_PREPCALLK,
        // which keeps the literal index in W.
        if (pi.op == OP_LOAD && pi._arg0 == i._arg1 && IsTemp(pi._arg0))
        {
          pi.op = OP_PREPCALLK;
          pi._arg0 = i._arg0;
          pi._arg2 = i._arg2;
          pi._arg3 = i._arg3;
          return;
        }
        break;
      case OP_MOVE:
        switch (pi.op)
        {
          case OP_LOAD:
          case OP_LOADINT:
          case OP_LOADFLOAT:
          case OP_GET:
          case OP_ADD:
          case OP_SUB:
          case OP_MUL:
          case OP_DIV:
          case OP_MOD:
          case OP_BITW:
          case OP_LOADBOOL:
            // A computation followed by a move out of its result slot writes straight to the
            // move's destination. _optimization is cleared so the next instruction is not folded
            // into this rewritten one.
            if (pi._arg0 == i._arg1)
            {
              pi._arg0 = i._arg0;
              _optimization = false;
              return;
            }
            break;
          default: break;
        }
        // Two moves become OP_DMOVE, with the second move's destination in B and its source in C.
        if (pi.op == OP_MOVE)
        {
          pi.op = OP_DMOVE;
          pi._arg2 = i._arg0;
          pi._arg3 = uint8_t(i._arg1);
          return;
        }
        break;
      case OP_GET:
        // A GET whose key slot B is a temporary just loaded with a literal becomes OP_GETK. The
        // literal index stays in W, and the GET's W moves to B.
        if (pi.op == OP_LOAD && pi._arg0 == i._arg2 && IsTemp(pi._arg0))
        {
          pi.op = OP_GETK;
          pi._arg0 = i._arg0;
          pi._arg2 = uint8_t(i._arg1);
          pi._arg3 = i._arg3;
          return;
        }
        break;
      case OP_EQ:
      case OP_NE:
        if (pi.op == OP_LOAD && pi._arg0 == i._arg1 && IsTemp(pi._arg0))
        {
          pi.op = i.op;
          pi._arg0 = i._arg0;
          pi._arg2 = i._arg2;
          pi._arg3 = 0xFF;
          return;
        }
        break;
      case OP_RETURN:
        // In a nested function, a value return right after a call turns that call into a tail
        // call, but only if _returnExp is below the call's position. A return right after OP_CLOSE
        // replaces the OP_CLOSE instead.
        if (_parent && i._arg0 != 0xFF && pi.op == OP_CALL && _returnExp < int64_t(size) - 1)
          pi.op = OP_TAILCALL;
        else if (pi.op == OP_CLOSE)
        {
          pi = i;
          return;
        }
        break;
      case OP_LOADNULLS:
        // Two adjacent runs of nulls merge into one covering both counts.
        if (pi.op == OP_LOADNULLS && pi._arg0 + pi._arg1 == i._arg0)
        {
          // Example: nulls from slot 3 with count 2 (A 3, W 2) followed by A 5, W 1 become A 3, W
          // 3.
          pi._arg1 += i._arg1;
          return;
        }
        break;
      case OP_JZ:
        // Only a jump on the comparison's own result may take the comparison's place.
        if (pi.op == OP_CMP && pi._arg1 < 0xFF && pi._arg0 == i._arg0)
        {
          // The compare's W operand moves into A and the jump offset into W, while B and C keep
          // the other operand and the compare kind.
          pi.op = OP_JCMP;
          pi._arg0 = uint8_t(pi._arg1);
          pi._arg1 = i._arg1;
          return;
        }
        break;
      case OP_SETOUTER:
        // A set whose destination equals its value operand gets A 0xFF.
        if (i._arg0 == i._arg2)
          i._arg0 = 0xFF;
        break;
      case OP_NEWSLOT:
      case OP_SET:
        if (i._arg0 == i._arg3)
          i._arg0 = 0xFF;
        break;
      case OP_APPENDARRAY:
      {
        // A literal, integer, float or bool load into the temporary being appended becomes one
        // OP_APPENDARRAY. B records the operand kind and W keeps the load's W.
        int kind = -1;
        switch (pi.op)
        {
          case OP_LOAD: kind = AAT_LITERAL; break;
          case OP_LOADINT: kind = AAT_INT; break;
          case OP_LOADFLOAT: kind = AAT_FLOAT; break;
          case OP_LOADBOOL: kind = AAT_BOOL; break;
          default: break;
        }
        if (kind != -1 && pi._arg0 == i._arg1 && IsTemp(pi._arg0))
        {
          pi.op = OP_APPENDARRAY;
          pi._arg0 = i._arg0;
          pi._arg2 = uint8_t(kind);
          pi._arg3 = 0xFF;
          return;
        }
        break;
      }
      default: break;
    }
  }
  // Any instruction that is appended re-enables folding.
  _optimization = true;
  _instructions.push_back(i);
}

PVFuncState *PVFuncState::PushChildState(PVSharedState *ss)
{
  // The child comes from the shared allocator, shares this state's error handler, and is owned
  // here until PopChildState or destruction.
  void *mem = pv_vm_malloc(ss->_alloc_ctx, sizeof(PVFuncState));
  PVFuncState *child = new (mem) PVFuncState(ss, this, _errfunc, _errtarget);
  _childstates.push_back(child);
  return child;
}

void PVFuncState::PopChildState()
{
  PVFuncState *child = _childstates.back();
  _childstates.pop_back();
  PVAllocContext *ctx = _sharedstate->_alloc_ctx;
  child->~PVFuncState();
  pv_vm_free(ctx, child, sizeof(PVFuncState));
}

PVFunctionProto *PVFuncState::BuildProto()
{
  // Array sizes come from the workspace, and _nliterals supplies the literal count.
  PVFunctionProto *f = PVFunctionProto::Create(_sharedstate, lang_features, int64_t(_instructions.size()), _nliterals,
    int64_t(_parameters.size()), int64_t(_functions.size()), int64_t(_outervalues.size()), int64_t(_lineinfos.size()),
    int64_t(_localvarinfos.size()), int64_t(_defaultparams.size()));
  f->_stacksize = _stacksize;
  f->_sourcename = _sourcename;
  f->_sourcename_ptr = _sourcename_ptr;
  f->_name = _name;
  f->_docstring = _docstring;
  f->_bgenerator = _bgenerator;
  f->_varparams = _varparams;
  PVObjectPtr refidx, key, val;
  int64_t idx;
  PVTable *lt = _literals._unVal.pTable;
  // Next returns -1 at the end, and each returned index is fed back as the resume point. Each
  // literal lands at the index GetConstant assigned it.
  while ((idx = lt->Next(false, refidx, key, val)) != -1)
  {
    f->_literals[val._unVal.nInteger] = key;
    refidx.setInt(idx);
  }
  for (size_t i = 0; i < _functions.size(); i++)
    f->_functions[i] = _functions[i];
  for (size_t i = 0; i < _parameters.size(); i++)
    f->_parameters[i] = _parameters[i];
  for (size_t i = 0; i < _outervalues.size(); i++)
  {
    f->_outervalues[i]._type = _outervalues[i]._type;
    f->_outervalues[i]._name = _outervalues[i]._name;
    f->_outervalues[i]._src = _outervalues[i]._src;
  }
  for (size_t i = 0; i < _localvarinfos.size(); i++)
  {
    f->_localvarinfos[i]._name = _localvarinfos[i]._name;
    f->_localvarinfos[i]._start_op = _localvarinfos[i]._start_op;
    f->_localvarinfos[i]._end_op = _localvarinfos[i]._end_op;
    f->_localvarinfos[i]._pos = _localvarinfos[i]._pos;
  }
  for (size_t i = 0; i < _lineinfos.size(); i++)
    f->_lineinfos[i] = _lineinfos[i];
  for (size_t i = 0; i < _defaultparams.size(); i++)
    f->_defaultparams[i] = _defaultparams[i];
  // Instructions are copied raw, and the fused-form pass then rewrites them in place and sets
  // _plainargs.
  if (!_instructions.empty())
    memcpy(static_cast<void *>(f->_instructions), _instructions.data(), sizeof(PVInstruction) * _instructions.size());
  pv_fuse_instructions(f);
  return f;
}

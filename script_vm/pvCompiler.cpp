// Statements, expressions and declarations of the compiler. Errors leave through a
// PVCompileError exception, so every function state, value and buffer built so far is
// released by its destructor.
#include "script_vm/pvCompiler.h"

#include "script_vm/pvCompileError.h"
#include "script_vm/pvFuncState.h"
#include "script_vm/pvLangFeatures.h"

#include <bit>
#include <cstdarg>
#include <cstdio>

namespace
{
// How the expression just parsed is held: EXP_VALUE is a finished value in a target, EXP_SLOT an
// object and key on the target stack not yet written, EXP_BASE the value of `base`, EXP_LOCAL a
// local's own slot, EXP_OUTER an outer variable not yet loaded.
enum ExpKind : int64_t
{
  EXP_VALUE = 1,
  EXP_SLOT = 2,
  EXP_BASE = 3,
  EXP_LOCAL = 4,
  EXP_OUTER = 5,
};

// Where the current expression sits; any value other than AC_NONE makes a plain '=' inside it a
// compile error.
enum AssignContext : int32_t
{
  AC_NONE = 0,
  AC_IF = 1,
  AC_SWITCH = 2,
  AC_LOOP = 3,
  AC_ARG = 4,
};

// epos is a target slot or, for EXP_OUTER, an outer index; donot_get keeps a trailing member
// unread for ++, --, delete and class declarations.
struct ExpState
{
  int64_t etype = EXP_VALUE;
  int64_t epos = -1;
  bool donot_get = false;
};

// Deepest nesting of statements and expressions the compiler accepts; the parser recurses
// once per level, so this bounds its use of the C stack on hostile input.
constexpr int MAX_NESTING = 500;

// The outer count and stack size when a block began, restored at its end.
struct Scope
{
  int64_t outers = 0;
  int64_t stacksize = 0;
};

class PVCompiler
{
public:
  PVCompiler(PVVM *v, PVLEXREADFUNC rg, void *up, const PVObject *bindings, const char *sourcename, bool raiseerror,
    bool lineinfo)
    : _lex(v->_ss), _vm(v), _ss(v->_ss)
  {
    _lex.Init(_ss, rg, up, nullptr, nullptr);
    _sourcename = PVObjectPtr(PVString::Create(_ss, sourcename ? sourcename : ""));
    _sourcename_ptr = v->LookupSourceName(sourcename);
    _lineinfo = lineinfo;
    _raiseerror = raiseerror;
    _scopedconsts.Init(_ss->_alloc_ctx);
    // The bindings form the outermost constant scope, searched last by FindScopedConstant.
    if (bindings)
      _scopedconsts.push_back(*bindings);
    _compilererror[0] = 0;
  }

  bool Compile(PVObjectPtr &o);

private:
  // Formats into _compilererror and throws; the text is cut to the buffer size and the exception
  // unwinds to the catch in Compile.
  [[noreturn]] void Error(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(_compilererror, sizeof(_compilererror), fmt, ap);
    va_end(ap);
    throw PVCompileError(_compilererror);
  }
  // Given to function states so their errors take the same exception path as the parser's own.
  static void FuncStateError(void *ctx, const char *msg) { static_cast<PVCompiler *>(ctx)->Error("%s", msg); }

  // Reads the next token; directives met on the way are applied and skipped.
  void Advance()
  {
    // Cleared before lexing, so directives found with the new token start a fresh record in
    // ProcessDirective.
    _lookahead_fs = nullptr;
    _token = pv_lex_skipping_directives(_lex, [this] { ProcessDirective(); });
  }
  // Applies the directive whose text the lexer holds to the function being compiled (and,
  // with "default:", to the VM's default flags). What it did is remembered for the function's
  // end: see KeepFlagsOfBody.
  void ProcessDirective()
  {
    // The first directive for a function records its flags before any change; later directives
    // read with the same token add to that one change.
    if (_lookahead_fs != _fs)
    {
      _lookahead_fs = _fs;
      _lookahead_flags_before = _fs->lang_features;
      _lookahead_change = PVFeatureChange();
    }
    _lookahead_change.Then(
      pv_process_directive(_lex, _lex.StringValue(), _fs->lang_features, &_ss->_defaultLangFeatures));
  }
  // A function's body ends with the token after it already read; directives that stood
  // before that token are outside the function and belong to the enclosing one.
  void KeepFlagsOfBody(PVFuncState *body, PVFuncState *enclosing)
  {
    // Only acts when the directives read with the lookahead were applied to the body; they are
    // undone there and applied to the enclosing function instead.
    if (_lookahead_fs != body)
      return;
    body->lang_features = _lookahead_flags_before;
    _lookahead_fs = enclosing;
    _lookahead_flags_before = enclosing->lang_features;
    enclosing->lang_features = _lookahead_change.Apply(enclosing->lang_features);
  }
  PVObjectPtr Expect(int64_t tok);
  bool IsEndOfStatement() const
  {
    // A statement may end at a newline before the current token, at end of file, at a closing
    // brace or at a semicolon.
    return _lex.previousToken == '\n' || _token == TK_EOF || _token == '}' || _token == ';';
  }
  void OptionalSemicolon()
  {
    if (_token == ';')
    {
      Advance();
      return;
    }
    if (!IsEndOfStatement())
      Error("end of statement expected (; or lf)");
  }
  void EndOfStatement()
  {
    // After a ';' or '}' the statement has already ended and nothing more is needed.
    if (_lex.previousToken == ';' || _lex.previousToken == '}')
      return;
    OptionalSemicolon();
  }

  // Blocks.
  void BeginScope(Scope &saved)
  {
    // The caller's scope goes into saved, and an empty constant scope is pushed; NewestConstScope
    // fills it on the first const or enum in the block.
    saved = _scope;
    _scope.outers = _fs->_outers;
    _scope.stacksize = _fs->GetStackSize();
    _scopedconsts.push_back(PVObjectPtr());
  }
  void EndScope(const Scope &saved, bool closing)
  {
    // Only a block that declared locals changes the stack; with closing set, OP_CLOSE is emitted
    // only when dropping them lowered the outer count, that is when some were captured.
    if (_fs->GetStackSize() != _scope.stacksize)
    {
      if (closing)
      {
        int64_t oldouters = _fs->_outers;
        _fs->SetStackSize(_scope.stacksize);
        if (oldouters != _fs->_outers)
          _fs->AddInstruction(OP_CLOSE, 0, _scope.stacksize);
      }
      else
        _fs->SetStackSize(_scope.stacksize);
    }
    _scope = saved;
    _scopedconsts.pop_back();
  }
  void BeginBreakable(bool withcontinue)
  {
    // Each break and continue counter starts at 0 and counts try blocks opened inside the loop, so
    // a jump out can pop them first.
    _fs->_breaktargets.push_back(0);
    if (withcontinue)
      _fs->_continuetargets.push_back(0);
    // Stack size at the block's start, the level a break closes down to; continues use
    // _compilerlist instead.
    _fs->_blockstacksizes.push_back(_scope.stacksize);
    if (withcontinue)
      _fs->_compilerlist.push_back(_scope.stacksize);
  }
  void EndBreakable(size_t breaks, size_t continues, int64_t continuetarget, bool withcontinue)
  {
    if (withcontinue)
    {
      // Continues recorded since this loop began are patched relative to pos + 1; a continue at 20
      // with target 5 gets offset 5 - 20 - 1 = -16.
      while (_fs->_unresolvedcontinues.size() > continues)
      {
        int64_t pos = _fs->_unresolvedcontinues.back();
        _fs->_unresolvedcontinues.pop_back();
        _fs->SetInstructionParams(pos, 0, continuetarget - pos - 1, 0);
      }
      _fs->_continuetargets.pop_back();
      _fs->_compilerlist.pop_back();
    }
    while (_fs->_unresolvedbreaks.size() > breaks)
    {
      int64_t pos = _fs->_unresolvedbreaks.back();
      _fs->_unresolvedbreaks.pop_back();
      // Offset GetCurrentPos() - pos lands on the next instruction still to be emitted, just past
      // the loop's last one.
      _fs->SetInstructionParams(pos, 0, _fs->GetCurrentPos() - pos, 0);
    }
    _fs->_breaktargets.pop_back();
    _fs->_blockstacksizes.pop_back();
  }

  // Statements.
  void Statement(bool closeframe = true);
  void Statements();
  void ScopedBody();
  void IfStatement();
  void WhileStatement();
  void DoWhileStatement();
  void ForStatement();
  void ForEachStatement();
  void SwitchStatement();
  void BreakOrContinue(bool isbreak);
  void ReturnStatement(bool yield);
  void TryCatchStatement();
  void LocalDeclStatement();
  void FunctionStatement();
  void ClassStatement();
  void EnumStatement(bool global);
  void ConstStatement(bool global);

  // Expressions.
  void Expression(AssignContext ctx = AC_NONE);
  void CommaExpression(AssignContext ctx = AC_NONE);
  void NullCoalesceExpr();
  void LogicalOrExpr();
  void LogicalAndExpr();
  template <void (PVCompiler::*Operand)(), void (PVCompiler::*Self)()>
  void ShortCircuitExpr(int64_t tok, PVOpcode op);
  void BitwiseOrExpr();
  void BitwiseXorExpr();
  void BitwiseAndExpr();
  void EqExpr();
  void CompExpr();
  void ShiftExpr();
  void PlusExpr();
  void MultExpr();
  template <void (PVCompiler::*F)()>
  void BinaryOp(PVOpcode op, int64_t c = 0);
  void CompoundArith(int64_t tok, int64_t etype, int64_t pos);
  void AccessChain();
  void MemberAccess(int64_t flags);
  void Primary();
  void FunctionCallArgs(bool rawcall, bool nullcall);
  void PrefixIncDec(int64_t tok);
  void DeleteExpr();
  void EmitLoadConstInt(int64_t value, int64_t target);
  void EmitLoadConstFloat(float value, int64_t target);
  void EmitConstant(const PVObject &c, int64_t target);
  bool NeedGet() const;
  // An operand that ended as an unread outer variable (followed by '=' and the like) is
  // read now, so that the operator finds its value on the target stack.
  void ReadOperand()
  {
    if (_es.etype == EXP_OUTER)
    {
      _fs->AddInstruction(OP_GETOUTER, _fs->PushTarget(), _es.epos);
      _es.etype = EXP_VALUE;
      _es.epos = -1;
    }
  }
  bool IsDefaultDelegateKey(const PVObject &key) const;
  void ResolveName(const PVObjectPtr &id, bool identifier);

  // Declarations and literals.
  void FunctionExpression(int64_t tok);
  void CreateFunction(const PVObjectPtr &name, bool lambda);
  void ClassExpression();
  void ParseTableOrClass(int64_t separator, int64_t terminator);
  void CheckDuplicateKey(PVValueList &keys, const PVObject &key);
  void CheckNameConflict(const PVObjectPtr &name, const char *word, bool global);
  bool FindScopedConstant(const PVObject &name, PVObjectPtr &out) const;
  bool FindGlobalConstant(const PVObject &name, PVObjectPtr &out) const;
  PVObjectPtr ExpectScalar();
  PVTable *NewestConstScope(bool global);

  PVLexer _lex;
  PVVM *_vm;
  PVSharedState *_ss;
  PVFuncState *_fs = nullptr;
  int64_t _token = 0;
  // The directives read with the current token: the function they were applied to (null for
  // none), its flags before them and what they did.
  PVFuncState *_lookahead_fs = nullptr;
  uint64_t _lookahead_flags_before = 0;
  PVFeatureChange _lookahead_change;
  PVObjectPtr _sourcename;
  const char *_sourcename_ptr = nullptr;
  bool _lineinfo = false;
  bool _raiseerror = false;
  ExpState _es;
  Scope _scope;
  AssignContext _assignctx = AC_NONE;
  int _nesting = 0;
  struct NestingGuard
  {
    PVCompiler &c;
    explicit NestingGuard(PVCompiler &cc) : c(cc)
    {
      if (++c._nesting > MAX_NESTING)
        c.Error("too many nested expressions or statements");
    }
    ~NestingGuard() { c._nesting--; }
  };
  char _compilererror[PVCompileError::MESSAGE_CAPACITY];
  PVValueList _scopedconsts;
};

PVObjectPtr PVCompiler::Expect(int64_t tok)
{
  if (_token != tok)
  {
    // The keyword `constructor` is accepted where an identifier is expected and gives its name as
    // a string.
    if (tok == TK_IDENTIFIER && _token == TK_CONSTRUCTOR)
    {
      PVObjectPtr ret = _fs->CreateString("constructor");
      Advance();
      return ret;
    }
    // Single-character tokens are printed as themselves.
    if (tok < 256)
      Error("expected '%c'", int(tok));
    const char *etypename;
    switch (tok)
    {
      case TK_IDENTIFIER: etypename = "IDENTIFIER"; break;
      case TK_STRING_LITERAL: etypename = "STRING_LITERAL"; break;
      case TK_INTEGER: etypename = "INTEGER"; break;
      case TK_FLOAT: etypename = "FLOAT"; break;
      default: etypename = PVLexer::KeywordText(tok); break;
    }
    Error("expected '%s'", etypename ? etypename : "?");
  }
  PVObjectPtr ret;
  // Only identifiers, strings and numbers give a value; other tokens give null.
  switch (tok)
  {
    case TK_IDENTIFIER: ret = _fs->CreateString(_lex.StringValue()); break;
    case TK_STRING_LITERAL: ret = _fs->CreateString(_lex.StringValue(), int64_t(_lex.StringLength())); break;
    case TK_INTEGER: ret = PVObjectPtr(_lex.integerValue); break;
    case TK_FLOAT: ret = PVObjectPtr(_lex.floatValue); break;
    default: break;
  }
  Advance();
  return ret;
}

bool PVCompiler::Compile(PVObjectPtr &o)
{
  // The file-level constant scope sits above the bindings and below every block scope.
  _scopedconsts.push_back(PVObjectPtr());
  // The main function state lives on this frame, so it is released when Compile returns, through
  // the catch as well.
  PVFuncState funcstate(_ss, nullptr, FuncStateError, this);
  _fs = &funcstate;
  try
  {
    funcstate._name = funcstate.CreateString("__main__");
    // Main takes `this` and `vargv` as parameters and accepts any number of arguments.
    funcstate.AddParameter(funcstate.CreateString("this"));
    funcstate.AddParameter(funcstate.CreateString("vargv"));
    funcstate._varparams = true;
    funcstate._sourcename = _sourcename;
    funcstate._sourcename_ptr = _sourcename_ptr;
    // The stack size after the parameters, restored after the last statement so top-level locals
    // are dropped before the final return.
    int64_t stacksize = funcstate.GetStackSize();
    Advance();
    while (_token != TK_EOF)
    {
      Statement();
      // The same end-of-statement rule as OptionalSemicolon, written out for the top level.
      if (_lex.previousToken != '}' && _lex.previousToken != ';')
      {
        if (_token == ';')
          Advance();
        else if (_lex.previousToken != '\n' && _token != TK_EOF && _token != '}')
          Error("end of statement expected (; or lf)");
      }
    }
    funcstate.SetStackSize(stacksize);
    funcstate.AddLineInfos(_lex.currentLine, _lineinfo, true);
    // Falls off the end with a return of no value (0xFF).
    funcstate.AddInstruction(OP_RETURN, 0xFF);
    funcstate.SetStackSize(0);
    o = funcstate.BuildProto();
  }
  catch (const PVCompileError &e)
  {
    // The error handler is called only when raising is asked for and one is installed; the last
    // error is always set.
    if (_raiseerror && _ss->_compilererrorhandler)
      _ss->_compilererrorhandler(_vm, e.what(),
        _sourcename._type == OT_STRING ? _sourcename._unVal.pString->_val : "unknown", _lex.currentLine,
        _lex.currentColumn);
    _vm->_lasterror = PVObjectPtr(PVString::Create(_ss, e.what()));
    _fs = nullptr;
    return false;
  }
  _fs = nullptr;
  return true;
}

// Statements --------------------------------------------------------------------------------

void PVCompiler::Statements()
{
  // Stops at '}' or at a case or default label, so a switch case's statements end at the next
  // label.
  while (_token != '}' && _token != TK_DEFAULT && _token != TK_CASE)
  {
    Statement();
    EndOfStatement();
  }
}

void PVCompiler::ScopedBody()
{
  Scope saved;
  // A braced body and a single statement each get their own scope, closing captured locals on
  // exit.
  if (_token == '{')
  {
    BeginScope(saved);
    Advance();
    Statements();
    Expect('}');
    EndScope(saved, true);
  }
  else
  {
    BeginScope(saved);
    Statement();
    EndOfStatement();
    EndScope(saved, true);
  }
}

void PVCompiler::Statement(bool closeframe)
{
  // Every statement counts one nesting level, released when the guard is destroyed, even during an
  // exception.
  NestingGuard guard(*this);
  _fs->AddLineInfos(_lex.currentLine, _lineinfo);
  switch (_token)
  {
    case ';': Advance(); break;
    case TK_IF: IfStatement(); break;
    case TK_WHILE: WhileStatement(); break;
    case TK_DO: DoWhileStatement(); break;
    case TK_FOR: ForStatement(); break;
    case TK_FOREACH: ForEachStatement(); break;
    case TK_SWITCH: SwitchStatement(); break;
    case TK_LOCAL: LocalDeclStatement(); break;
    case TK_RETURN:
    case TK_YIELD: ReturnStatement(_token == TK_YIELD); break;
    case TK_BREAK:
    case TK_CONTINUE: BreakOrContinue(_token == TK_BREAK); break;
    case TK_FUNCTION:
      // Feature flags in force for the current function can forbid these shorthand forms.
      if (_fs->lang_features & LF_NO_FUNC_DECL_SUGAR)
        Error("Syntactic sugar for declaring functions as fields is disabled");
      FunctionStatement();
      break;
    case TK_CLASS:
      if (_fs->lang_features & LF_NO_CLASS_DECL_SUGAR)
        Error("Syntactic sugar for declaring classes as fields is disabled");
      ClassStatement();
      break;
    case TK_ENUM: EnumStatement(false); break;
    case TK_CONST: ConstStatement(false); break;
    case TK_GLOBAL:
      Advance();
      if (_token == TK_ENUM)
        EnumStatement(true);
      else if (_token == TK_CONST)
        ConstStatement(true);
      else
        Error("global can be applied to const and enum only");
      break;
    case '{':
    {
      Scope saved;
      BeginScope(saved);
      Advance();
      Statements();
      Expect('}');
      // CreateFunction passes false for a function's body block, so leaving it trims the stack
      // without emitting OP_CLOSE.
      EndScope(saved, closeframe);
      break;
    }
    case TK_TRY: TryCatchStatement(); break;
    case TK_THROW:
      Advance();
      CommaExpression();
      // The thrown value's target is popped and given to OP_THROW.
      _fs->AddInstruction(OP_THROW, _fs->PopTarget());
      break;
    case TK_DOCSTRING:
      // A function accepts one docstring; a second is a compile error.
      if (_fs->_docstring._type != OT_NULL)
        Error("function already has a docstring");
      _fs->_docstring = _fs->CreateString(_lex.StringValue(), int64_t(_lex.StringLength()));
      Advance();
      break;
    default:
      CommaExpression();
      // An expression statement's value is dropped from the target stack.
      _fs->DiscardTarget();
      break;
  }
  _fs->_optimization = false;
}

void PVCompiler::IfStatement()
{
  Advance();
  Expect('(');
  CommaExpression(AC_IF);
  Expect(')');
  // The JZ offset is set once the body's end is known.
  _fs->AddInstruction(OP_JZ, _fs->PopTarget());
  int64_t jnepos = _fs->GetCurrentPos();
  ScopedBody();
  int64_t endifblock = _fs->GetCurrentPos();
  bool haselse = false;
  if (_token == TK_ELSE)
  {
    haselse = true;
    _fs->AddInstruction(OP_JMP);
    int64_t jmppos = _fs->GetCurrentPos();
    Advance();
    ScopedBody();
    // The JMP after the then-body skips the else-body, landing on the next instruction after it.
    _fs->SetInstructionParam(jmppos, 1, _fs->GetCurrentPos() - jmppos);
  }
  // Without else, JZ lands just past the body; with else, one further to skip the JMP. JZ at 10
  // and body ending at 15 gives offset 5 (lands on 16), or 6 with else (lands on 17, the
  // else-body).
  _fs->SetInstructionParam(jnepos, 1, endifblock - jnepos + (haselse ? 1 : 0));
}

void PVCompiler::WhileStatement()
{
  int64_t jzpos, jmppos;
  // The position before the condition; the back jump and continues land on jmppos + 1, where the
  // condition starts.
  jmppos = _fs->GetCurrentPos();
  Advance();
  Expect('(');
  CommaExpression(AC_LOOP);
  Expect(')');
  // The pending break and continue counts so far, so only this loop's jumps get patched.
  size_t breaks = _fs->_unresolvedbreaks.size(), continues = _fs->_unresolvedcontinues.size();
  BeginBreakable(true);
  _fs->AddInstruction(OP_JZ, _fs->PopTarget());
  jzpos = _fs->GetCurrentPos();
  Scope saved;
  BeginScope(saved);
  Statement();
  EndScope(saved, true);
  // Offset jmppos - current - 1 places the new JMP's landing point at jmppos + 1, the condition.
  _fs->AddInstruction(OP_JMP, 0, jmppos - _fs->GetCurrentPos() - 1);
  // A false condition jumps past the back JMP, out of the loop.
  _fs->SetInstructionParam(jzpos, 1, _fs->GetCurrentPos() - jzpos);
  EndBreakable(breaks, continues, jmppos + 1, true);
}

void PVCompiler::DoWhileStatement()
{
  Advance();
  int64_t jmptrg = _fs->GetCurrentPos(); // the body starts after this position
  size_t breaks = _fs->_unresolvedbreaks.size(), continues = _fs->_unresolvedcontinues.size();
  BeginBreakable(true);
  Scope saved;
  BeginScope(saved);
  Statement();
  EndScope(saved, true);
  Expect(TK_WHILE);
  // Continues land on the first instruction of the condition.
  int64_t continuetrg = _fs->GetCurrentPos() + 1;
  Expect('(');
  CommaExpression(AC_LOOP);
  Expect(')');
  // A false condition jumps over the back JMP (offset 1) and leaves the loop; a true one falls
  // into the JMP back to the body.
  _fs->AddInstruction(OP_JZ, _fs->PopTarget(), 1);
  _fs->AddInstruction(OP_JMP, 0, jmptrg - _fs->GetCurrentPos() - 1);
  EndBreakable(breaks, continues, continuetrg, true);
}

void PVCompiler::ForStatement()
{
  Advance();
  Scope saved;
  BeginScope(saved);
  Expect('(');
  if (_token == TK_LOCAL)
    LocalDeclStatement();
  else if (_token != ';')
  {
    CommaExpression();
    _fs->PopTarget();
  }
  Expect(';');
  _fs->_optimization = false;
  // The position before the condition, where the back jump returns.
  int64_t jmppos = _fs->GetCurrentPos();
  int64_t jzpos = -1;
  if (_token != ';')
  {
    CommaExpression(AC_LOOP);
    _fs->AddInstruction(OP_JZ, _fs->PopTarget());
    jzpos = _fs->GetCurrentPos();
  }
  Expect(';');
  _fs->_optimization = false;
  // The first instruction of the increment expression.
  int64_t expstart = _fs->GetCurrentPos() + 1;
  if (_token != ')')
  {
    CommaExpression();
    _fs->PopTarget();
  }
  Expect(')');
  _fs->_optimization = false;
  int64_t expend = _fs->GetCurrentPos();
  // The increment's instructions are lifted out and replayed after the body; if it was emitted at
  // 12..14, expsize is 3.
  int64_t expsize = expend - expstart + 1;
  PVVector<PVInstruction> exp(_ss->_alloc_ctx);
  for (int64_t i = 0; i < expsize; i++)
    exp.push_back(_fs->_instructions[size_t(expstart + i)]);
  for (int64_t i = 0; i < expsize; i++)
    _fs->_instructions.pop_back();
  size_t breaks = _fs->_unresolvedbreaks.size(), continues = _fs->_unresolvedcontinues.size();
  BeginBreakable(true);
  Statement();
  // Continues land on the replayed increment.
  int64_t continuetrg = _fs->GetCurrentPos() + 1;
  for (int64_t i = 0; i < expsize; i++)
    _fs->AddInstruction(exp[size_t(i)]);
  _fs->AddInstruction(OP_JMP, 0, jmppos - _fs->GetCurrentPos() - 1, 0);
  if (jzpos >= 0) // a condition that landed at instruction 0 still gets its exit
    _fs->SetInstructionParam(jzpos, 1, _fs->GetCurrentPos() - jzpos);
  EndBreakable(breaks, continues, continuetrg, true);
  // The scope ends after the loop, so locals of the for-init stay alive for the whole loop.
  EndScope(saved, true);
}

void PVCompiler::ForEachStatement()
{
  Advance();
  Expect('(');
  PVObjectPtr idxname, valname = Expect(TK_IDENTIFIER);
  CheckNameConflict(valname, "Iterator", false);
  if (_token == ',')
  {
    idxname = valname;
    Advance();
    valname = Expect(TK_IDENTIFIER);
    CheckNameConflict(valname, "Iterator", false);
  }
  else
    idxname = _fs->CreateString("@INDEX@");
  Expect(TK_IN);
  Scope saved;
  BeginScope(saved);
  Expression();
  Expect(')');
  // The container's target stays on the stack for the whole loop and is popped afterwards.
  int64_t container = _fs->TopTarget();
  int64_t indexpos = _fs->PushLocal(idxname);
  // Index, value and iterator are three consecutive locals, each set to null before the loop.
  _fs->AddInstruction(OP_LOADNULLS, indexpos, 1);
  int64_t valuepos = _fs->PushLocal(valname);
  _fs->AddInstruction(OP_LOADNULLS, valuepos, 1);
  int64_t itrpos = _fs->PushLocal(_fs->CreateString("@ITERATOR@"));
  _fs->AddInstruction(OP_LOADNULLS, itrpos, 1);
  // The back jump lands on jmppos + 1, the FOREACH.
  int64_t jmppos = _fs->GetCurrentPos();
  _fs->AddInstruction(OP_FOREACH, container, 0, indexpos);
  int64_t foreachpos = _fs->GetCurrentPos();
  _fs->AddInstruction(OP_POSTFOREACH, container, 0, indexpos);
  size_t breaks = _fs->_unresolvedbreaks.size(), continues = _fs->_unresolvedcontinues.size();
  BeginBreakable(true);
  Statement();
  _fs->AddInstruction(OP_JMP, 0, jmppos - _fs->GetCurrentPos() - 1);
  // Both loop instructions exit past the back JMP: FOREACH counts from pc + 1, POSTFOREACH from
  // pc, and each lands on the same next instruction.
  _fs->SetInstructionParam(foreachpos, 1, _fs->GetCurrentPos() - foreachpos);
  _fs->SetInstructionParam(foreachpos + 1, 1, _fs->GetCurrentPos() - foreachpos);
  // Continues land on foreachpos, the FOREACH itself.
  EndBreakable(breaks, continues, foreachpos, true);
  _fs->PopTarget();
  EndScope(saved, true);
}

void PVCompiler::SwitchStatement()
{
  Advance();
  Expect('(');
  CommaExpression(AC_SWITCH);
  Expect(')');
  Expect('{');
  int64_t expr = _fs->TopTarget();
  bool bfirst = true;
  int64_t tonextcondjmp = -1;
  int64_t skipcondjmp = -1;
  size_t breaks = _fs->_unresolvedbreaks.size();
  BeginBreakable(false);
  while (_token == TK_CASE)
  {
    // Each case after the first starts with a JMP, so a body falling through skips the next
    // comparison; the previous case's JZ is patched to land right after this JMP.
    if (!bfirst)
    {
      _fs->AddInstruction(OP_JMP, 0, 0);
      skipcondjmp = _fs->GetCurrentPos();
      _fs->SetInstructionParam(tonextcondjmp, 1, _fs->GetCurrentPos() - tonextcondjmp);
    }
    Advance();
    Expression();
    Expect(':');
    int64_t trg = _fs->PopTarget();
    int64_t eqtarget = trg;
    // When the case value is a local, the comparison writes to a fresh temp so the local keeps its
    // value.
    bool local = _fs->IsLocal(trg);
    if (local)
      eqtarget = _fs->PushTarget();
    _fs->AddInstruction(OP_EQ, eqtarget, trg, expr);
    _fs->AddInstruction(OP_JZ, eqtarget, 0);
    if (local)
      _fs->PopTarget();
    // The skip JMP lands past this case's JZ, on its body.
    if (skipcondjmp != -1)
      _fs->SetInstructionParam(skipcondjmp, 1, _fs->GetCurrentPos() - skipcondjmp);
    tonextcondjmp = _fs->GetCurrentPos();
    Scope saved;
    BeginScope(saved);
    Statements();
    EndScope(saved, true);
    bfirst = false;
  }
  // The last case's JZ lands after all cases: on the default body or the switch's end.
  if (tonextcondjmp != -1)
    _fs->SetInstructionParam(tonextcondjmp, 1, _fs->GetCurrentPos() - tonextcondjmp);
  if (_token == TK_DEFAULT)
  {
    Advance();
    Expect(':');
    Scope saved;
    BeginScope(saved);
    Statements();
    EndScope(saved, true);
  }
  Expect('}');
  _fs->PopTarget();
  // A switch has no continue targets, so the current count is passed and nothing is patched.
  EndBreakable(breaks, _fs->_unresolvedcontinues.size(), 0, false);
}

void PVCompiler::BreakOrContinue(bool isbreak)
{
  PVVector<int64_t> &traps = isbreak ? _fs->_breaktargets : _fs->_continuetargets;
  if (traps.empty())
    Error(isbreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
  // The counter holds the try blocks opened inside the target loop, popped before jumping out.
  if (traps.back() > 0)
    _fs->AddInstruction(OP_POPTRAP, traps.back(), 0);
  // Leaving the block closes the captured locals declared inside it. A continue jumps to
  // the innermost loop, past any switch inside it, so it closes down to that loop's start:
  // closures from different iterations never share a variable.
  int64_t blocksize = isbreak ? _fs->_blockstacksizes.back() : _fs->_compilerlist.back();
  // Only when locals above the block's start are captured does the jump first close them.
  if (_fs->GetStackSize() != blocksize && _fs->CountOuters(blocksize) > 0)
    _fs->AddInstruction(OP_CLOSE, 0, blocksize);
  // EndBreakable sets this jump's offset from the position recorded below.
  _fs->AddInstruction(OP_JMP, 0, -1234);
  (isbreak ? _fs->_unresolvedbreaks : _fs->_unresolvedcontinues).push_back(_fs->GetCurrentPos());
  Advance();
}

void PVCompiler::ReturnStatement(bool yield)
{
  PVOpcode op = yield ? OP_YIELD : OP_RETURN;
  if (yield)
    _fs->_bgenerator = true;
  Advance();
  if (!IsEndOfStatement())
  {
    // The first instruction of the returned expression.
    int64_t retexp = _fs->GetCurrentPos() + 1;
    CommaExpression();
    // A return inside try blocks pops all open traps first, since Traps needs depth 0 at a return;
    // a yield keeps them.
    if (op == OP_RETURN && _fs->_traps > 0)
      _fs->AddInstruction(OP_POPTRAP, _fs->_traps, 0);
    _fs->_returnExp = retexp;
    // A = 1 marks a returned value held in slot W; the stack size goes in the third argument.
    _fs->AddInstruction(op, 1, _fs->PopTarget(), _fs->GetStackSize());
  }
  else
  {
    if (op == OP_RETURN && _fs->_traps > 0)
      _fs->AddInstruction(OP_POPTRAP, _fs->_traps, 0);
    _fs->_returnExp = -1;
    // A = 0xFF marks a return without a value.
    _fs->AddInstruction(op, 0xFF, 0, _fs->GetStackSize());
  }
  _fs->_optimization = false;
}

void PVCompiler::TryCatchStatement()
{
  Advance();
  // Handler slot and offset are patched once the catch variable and the body's end are known.
  _fs->AddInstruction(OP_PUSHTRAP, 0, 0);
  _fs->_traps++;
  // The innermost loop's counters grow, so a break or continue inside the try pops this trap.
  if (!_fs->_breaktargets.empty())
    _fs->_breaktargets.back()++;
  if (!_fs->_continuetargets.empty())
    _fs->_continuetargets.back()++;
  int64_t trappos = _fs->GetCurrentPos();
  {
    Scope saved;
    BeginScope(saved);
    Statement();
    EndScope(saved, true);
  }
  _fs->_traps--;
  // A body that ends normally pops its one trap before skipping the catch.
  _fs->AddInstruction(OP_POPTRAP, 1, 0);
  if (!_fs->_breaktargets.empty())
    _fs->_breaktargets.back()--;
  if (!_fs->_continuetargets.empty())
    _fs->_continuetargets.back()--;
  _fs->AddInstruction(OP_JMP, 0, 0);
  int64_t jmppos = _fs->GetCurrentPos();
  // The handler lands on jmppos + 1, the first instruction of the catch body.
  _fs->SetInstructionParam(trappos, 1, jmppos - trappos);
  Expect(TK_CATCH);
  Expect('(');
  PVObjectPtr exid = Expect(TK_IDENTIFIER);
  Expect(')');
  {
    Scope saved;
    BeginScope(saved);
    int64_t ex_target = _fs->PushLocal(exid);
    // The exception goes into the catch variable's slot, known only now.
    _fs->SetInstructionParam(trappos, 0, ex_target);
    Statement();
    // The skip JMP lands just past the catch body.
    _fs->SetInstructionParams(jmppos, 0, _fs->GetCurrentPos() - jmppos, 0);
    EndScope(saved, true);
  }
}

// Expressions -------------------------------------------------------------------------------

void PVCompiler::CommaExpression(AssignContext ctx)
{
  Expression(ctx);
  while (_token == ',')
  {
    // Each value but the last is dropped from the target stack.
    _fs->PopTarget();
    Advance();
    Expression(ctx);
  }
}

void PVCompiler::Expression(AssignContext ctx)
{
  // Every expression counts one nesting level, released when the guard is destroyed.
  NestingGuard guard(*this);
  AssignContext savedctx = _assignctx;
  _assignctx = ctx;
  if (_ss->_lineInfoInExpressions && _fs)
    _fs->AddLineInfos(_lex.previousToken == '\n' ? _lex.tokenLine : _lex.currentLine, _lineinfo, false);
  // The caller's expression state is saved and restored at the end, so nested expressions cannot
  // change it.
  ExpState es = _es;
  _es = ExpState();
  NullCoalesceExpr();
  switch (_token)
  {
    case '=':
    case TK_NEWSLOT:
    case TK_MINUSEQ:
    case TK_PLUSEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MODEQ:
    {
      int64_t op = _token;
      int64_t ds = _es.etype;
      int64_t pos = _es.epos;
      // `base` and plain values cannot be assigned to; only slots, locals and outers can.
      if (ds == EXP_BASE)
        Error("'base' cannot be modified");
      if (ds == EXP_VALUE)
        Error("can't assign expression");
      Advance();
      // The right side is parsed with the same context, so a = b = c chains right to left.
      Expression(ctx);
      switch (op)
      {
        case TK_NEWSLOT:
        {
          if (ds != EXP_SLOT)
            Error("can't 'create' a local slot");
          // Object, key and value are popped and the new slot's result is pushed.
          int64_t val = _fs->PopTarget(), key = _fs->PopTarget(), src = _fs->PopTarget();
          _fs->AddInstruction(OP_NEWSLOT, _fs->PushTarget(), src, key, val);
          break;
        }
        case '=':
          // Only '=' is refused by context; `<-` and compound operators are not.
          switch (ctx)
          {
            case AC_IF: Error("'=' inside 'if' is forbidden");
            case AC_SWITCH: Error("'=' inside switch is forbidden");
            case AC_LOOP: Error("'=' inside loop condition is forbidden");
            case AC_ARG: Error("'=' inside function argument is forbidden");
            default: break;
          }
          switch (ds)
          {
            case EXP_LOCAL:
            {
              int64_t src = _fs->PopTarget();
              // The value moves into the local's own slot, which stays on the stack as the result.
              int64_t dst = _fs->TopTarget();
              _fs->AddInstruction(OP_MOVE, dst, src);
              break;
            }
            case EXP_SLOT:
            {
              int64_t val = _fs->PopTarget(), key = _fs->PopTarget(), src = _fs->PopTarget();
              _fs->AddInstruction(OP_SET, _fs->PushTarget(), src, key, val);
              break;
            }
            case EXP_OUTER:
            {
              int64_t src = _fs->PopTarget();
              _fs->AddInstruction(OP_SETOUTER, _fs->PushTarget(), pos, src);
              break;
            }
            default: break;
          }
          break;
        default: CompoundArith(op, ds, pos); break;
      }
      break;
    }
    case '?':
    {
      Advance();
      _fs->AddInstruction(OP_JZ, _fs->PopTarget());
      int64_t jzpos = _fs->GetCurrentPos();
      int64_t trg = _fs->PushTarget();
      Expression(ctx);
      int64_t first_exp = _fs->PopTarget();
      // Both branches end in the same target, so the result has one slot whichever runs.
      if (trg != first_exp)
        _fs->AddInstruction(OP_MOVE, trg, first_exp);
      int64_t endfirstexp = _fs->GetCurrentPos();
      _fs->AddInstruction(OP_JMP, 0, 0);
      int64_t jmppos = _fs->GetCurrentPos();
      Expect(':');
      Expression(ctx);
      int64_t second_exp = _fs->PopTarget();
      if (trg != second_exp)
        _fs->AddInstruction(OP_MOVE, trg, second_exp);
      _fs->SetInstructionParam(jmppos, 1, _fs->GetCurrentPos() - jmppos);
      // A false condition lands on endfirstexp + 2, past the JMP at endfirstexp + 1: JZ at 10 and
      // first branch ending at 14 gives offset 5, landing on 16.
      _fs->SetInstructionParam(jzpos, 1, endfirstexp - jzpos + 1);
      _fs->_optimization = false;
      break;
    }
    default: break;
  }
  _es = es;
  _assignctx = savedctx;
}

template <void (PVCompiler::*F)()>
void PVCompiler::BinaryOp(PVOpcode op, int64_t c)
{
  Advance();
  ExpState es = _es;
  _es = ExpState();
  (this->*F)();
  ReadOperand();
  _es = es;
  // op1 is the right operand, popped first; op2 the left one.
  int64_t op1 = _fs->PopTarget();
  int64_t op2 = _fs->PopTarget();
  _fs->AddInstruction(op, _fs->PushTarget(), op1, op2, c);
  // The result is a value: `a | b = 1` must not assign through the left operand's slot.
  _es.etype = EXP_VALUE;
  _es.epos = -1;
}

void PVCompiler::CompoundArith(int64_t tok, int64_t etype, int64_t pos)
{
  PVOpcode op;
  char ch;
  switch (tok)
  {
    case TK_MINUSEQ: op = OP_SUB; ch = '-'; break;
    case TK_MULEQ: op = OP_MUL; ch = '*'; break;
    case TK_DIVEQ: op = OP_DIV; ch = '/'; break;
    case TK_MODEQ: op = OP_MOD; ch = '%'; break;
    default: op = OP_ADD; ch = '+'; break;
  }
  switch (etype)
  {
    case EXP_SLOT:
    {
      int64_t val = _fs->PopTarget(), key = _fs->PopTarget(), src = _fs->PopTarget();
      // The object slot goes in bits 16 and up of W and the value slot in the low 16 bits, the
      // packing CodeCheck checks.
      _fs->AddInstruction(OP_COMPOUND_ARITH, _fs->PushTarget(), (src << 16) | val, key, ch);
      break;
    }
    case EXP_OUTER:
    {
      // An outer is loaded into a temp, combined, then stored back, and the SETOUTER's result
      // becomes the value.
      int64_t val = _fs->TopTarget();
      int64_t tmp = _fs->PushTarget();
      _fs->AddInstruction(OP_GETOUTER, tmp, pos);
      _fs->AddInstruction(op, tmp, val, tmp, 0);
      _fs->PopTarget();
      _fs->PopTarget();
      _fs->AddInstruction(OP_SETOUTER, _fs->PushTarget(), pos, tmp);
      break;
    }
    case EXP_LOCAL:
    {
      int64_t val = _fs->PopTarget();
      int64_t dst = _fs->PopTarget();
      _fs->PushTarget(dst);
      // The same operand order as BinaryOp: the local is both the left operand and the
      // destination.
      _fs->AddInstruction(op, dst, val, dst, 0);
      _fs->_optimization = false;
      break;
    }
    default: break;
  }
}

// A right-associative short-circuit operator (`??`, `||`, `&&`): the left side parsed by
// Operand stays in the target when op's jump skips the right side, which is parsed by the
// operator's own level and moved into the same target.
template <void (PVCompiler::*Operand)(), void (PVCompiler::*Self)()>
void PVCompiler::ShortCircuitExpr(int64_t tok, PVOpcode op)
{
  NestingGuard guard(*this);
  (this->*Operand)();
  if (_token == tok)
  {
    int64_t first_exp = _fs->PopTarget();
    int64_t trg = _fs->PushTarget();
    // The jump's offset is set once the right side is done.
    _fs->AddInstruction(op, trg, 0, first_exp, 0);
    int64_t jpos = _fs->GetCurrentPos();
    if (trg != first_exp)
      _fs->AddInstruction(OP_MOVE, trg, first_exp);
    Advance();
    ExpState es = _es;
    _es = ExpState();
    (this->*Self)();
    ReadOperand();
    _es = es;
    _fs->_optimization = false;
    int64_t second_exp = _fs->PopTarget();
    if (trg != second_exp)
      _fs->AddInstruction(OP_MOVE, trg, second_exp);
    _fs->_optimization = false;
    // The jump lands past the move of the right side's value, leaving the left value in trg.
    _fs->SetInstructionParam(jpos, 1, _fs->GetCurrentPos() - jpos);
    _es.etype = EXP_VALUE;
  }
}

void PVCompiler::NullCoalesceExpr()
{
  ShortCircuitExpr<&PVCompiler::LogicalOrExpr, &PVCompiler::NullCoalesceExpr>(TK_NULLCOALESCE, OP_NULLCOALESCE);
}

void PVCompiler::LogicalOrExpr()
{
  ShortCircuitExpr<&PVCompiler::LogicalAndExpr, &PVCompiler::LogicalOrExpr>(TK_OR, OP_OR);
}

void PVCompiler::LogicalAndExpr()
{
  ShortCircuitExpr<&PVCompiler::BitwiseOrExpr, &PVCompiler::LogicalAndExpr>(TK_AND, OP_AND);
}

// Each level parses the next tighter one and loops on its own operators, so these are
// left-associative; tightness grows from | through ^, &, equality, comparison, shift and additive
// to multiplicative.
void PVCompiler::BitwiseOrExpr()
{
  BitwiseXorExpr();
  while (_token == '|')
    BinaryOp<&PVCompiler::BitwiseXorExpr>(OP_BITW, BW_OR);
}

void PVCompiler::BitwiseXorExpr()
{
  BitwiseAndExpr();
  while (_token == '^')
    BinaryOp<&PVCompiler::BitwiseAndExpr>(OP_BITW, BW_XOR);
}

void PVCompiler::BitwiseAndExpr()
{
  EqExpr();
  while (_token == '&')
    BinaryOp<&PVCompiler::EqExpr>(OP_BITW, BW_AND);
}

void PVCompiler::EqExpr()
{
  CompExpr();
  for (;;)
  {
    switch (_token)
    {
      case TK_EQ: BinaryOp<&PVCompiler::CompExpr>(OP_EQ); break;
      case TK_NE: BinaryOp<&PVCompiler::CompExpr>(OP_NE); break;
      case TK_3WAYSCMP: BinaryOp<&PVCompiler::CompExpr>(OP_CMP, CMP_3W); break;
      default: return;
    }
  }
}

void PVCompiler::CompExpr()
{
  ShiftExpr();
  for (;;)
  {
    switch (_token)
    {
      case '>': BinaryOp<&PVCompiler::ShiftExpr>(OP_CMP, CMP_G); break;
      case '<': BinaryOp<&PVCompiler::ShiftExpr>(OP_CMP, CMP_L); break;
      case TK_GE: BinaryOp<&PVCompiler::ShiftExpr>(OP_CMP, CMP_GE); break;
      case TK_LE: BinaryOp<&PVCompiler::ShiftExpr>(OP_CMP, CMP_LE); break;
      case TK_IN: BinaryOp<&PVCompiler::ShiftExpr>(OP_EXISTS); break;
      case TK_INSTANCEOF: BinaryOp<&PVCompiler::ShiftExpr>(OP_INSTANCEOF); break;
      case TK_NOT:
      {
        Advance();
        if (_token != TK_IN)
          Error("'in' expected ");
        // `not in` is an existence test followed by a negation.
        BinaryOp<&PVCompiler::ShiftExpr>(OP_EXISTS);
        int64_t src = _fs->PopTarget();
        _fs->AddInstruction(OP_NOT, _fs->PushTarget(), src);
        break;
      }
      default: return;
    }
  }
}

void PVCompiler::ShiftExpr()
{
  PlusExpr();
  for (;;)
  {
    switch (_token)
    {
      case TK_USHIFTR: BinaryOp<&PVCompiler::PlusExpr>(OP_BITW, BW_USHIFTR); break;
      case TK_SHIFTL: BinaryOp<&PVCompiler::PlusExpr>(OP_BITW, BW_SHIFTL); break;
      case TK_SHIFTR: BinaryOp<&PVCompiler::PlusExpr>(OP_BITW, BW_SHIFTR); break;
      default: return;
    }
  }
}

void PVCompiler::PlusExpr()
{
  MultExpr();
  for (;;)
  {
    switch (_token)
    {
      case '+': BinaryOp<&PVCompiler::MultExpr>(OP_ADD); break;
      case '-': BinaryOp<&PVCompiler::MultExpr>(OP_SUB); break;
      default: return;
    }
  }
}

void PVCompiler::MultExpr()
{
  AccessChain();
  for (;;)
  {
    switch (_token)
    {
      case '*': BinaryOp<&PVCompiler::AccessChain>(OP_MUL); break;
      case '/': BinaryOp<&PVCompiler::AccessChain>(OP_DIV); break;
      case '%': BinaryOp<&PVCompiler::AccessChain>(OP_MOD); break;
      default: return;
    }
  }
}

bool PVCompiler::NeedGet() const
{
  switch (_token)
  {
    case '=':
    case '(':
    case TK_NEWSLOT:
    case TK_MODEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MINUSEQ:
    case TK_PLUSEQ:
    case TK_NULLCALL: return false;
    case TK_PLUSPLUS:
    case TK_MINUSMINUS:
      // A ++ or -- on the same line is a postfix on this member, so it stays unread; after a
      // newline it starts a new expression, so the member is read now.
      if (_lex.previousToken != '\n')
        return false;
      break;
    default: break;
  }
  // With donot_get set, a member is still read when another member follows, so only the last one
  // in a chain stays unread.
  return !_es.donot_get || (_es.donot_get && (_token == '.' || _token == '['));
}

bool PVCompiler::IsDefaultDelegateKey(const PVObject &key) const
{
  if (key._type != OT_STRING)
    return false;
  const PVObjectPtr *dd[] = {&_ss->_table_default_delegate, &_ss->_array_default_delegate,
    &_ss->_string_default_delegate, &_ss->_number_default_delegate, &_ss->_generator_default_delegate,
    &_ss->_closure_default_delegate, &_ss->_thread_default_delegate, &_ss->_class_default_delegate,
    &_ss->_instance_default_delegate, &_ss->_weakref_default_delegate, &_ss->_userdata_default_delegate};
  // The key names a member of at least one default delegate table, which sets the flag that lets a
  // GET consult default delegates.
  for (const PVObjectPtr *d : dd)
    if (d->_type == OT_TABLE && d->_unVal.pTable->_Get(key))
      return true;
  return false;
}

// The object and the key of `obj.key` / `obj[key]` are on the target stack: a read through
// `base` is a value at once; otherwise the member stays a slot, read now unless what follows
// assigns to it or calls it.
void PVCompiler::MemberAccess(int64_t flags)
{
  if (_es.etype == EXP_BASE)
  {
    // A member read through `base` is read at once and becomes a plain value.
    int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
    _fs->AddInstruction(OP_GET, _fs->PushTarget(), src, key, flags);
    _es.etype = EXP_VALUE;
    _es.epos = _fs->TopTarget();
  }
  else
  {
    if (NeedGet())
    {
      // Read now; otherwise object and key stay on the stack for an assignment or call.
      int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
      _fs->AddInstruction(OP_GET, _fs->PushTarget(), src, key, flags);
    }
    _es.etype = EXP_SLOT;
    _es.epos = -1;
  }
}

void PVCompiler::AccessChain()
{
  NestingGuard guard(*this);
  Primary();
  bool nullcall = false;
  for (;;)
  {
    switch (_token)
    {
      case '.':
      case TK_NULLGETSTR:
      {
        if (_token == TK_NULLGETSTR)
          nullcall = true;
        Advance();
        PVObjectPtr name = Expect(TK_IDENTIFIER);
        // Default delegate and no-error flags travel with the GET; a `?.` anywhere earlier in the
        // chain makes every later access quiet.
        int64_t flags = (IsDefaultDelegateKey(name) ? OP_GET_FLAG_ALLOW_DEF_DELEGATE : 0) |
                        (nullcall ? OP_GET_FLAG_NO_ERROR : 0);
        _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(name));
        MemberAccess(flags);
        break;
      }
      case '[':
      case TK_NULLGETOBJ:
      {
        // A '[' after a newline is refused, so it is never taken as an index.
        if (_lex.previousToken == '\n')
          Error("cannot brake deref/or comma needed after [exp]=exp slot declaration");
        if (_token == TK_NULLGETOBJ)
          nullcall = true;
        Advance();
        Expression();
        Expect(']');
        int64_t flags = nullcall ? OP_GET_FLAG_NO_ERROR : 0;
        MemberAccess(flags);
        break;
      }
      case TK_MINUSMINUS:
      case TK_PLUSPLUS:
      {
        // A postfix ++ or -- on a new line ends the chain here.
        if (_lex.previousToken == '\n')
          return;
        int64_t diff = _token == TK_MINUSMINUS ? -1 : 1;
        Advance();
        switch (_es.etype)
        {
          case EXP_VALUE: Error("can't '++' or '--' an expression");
          case EXP_BASE:
          case EXP_SLOT:
          {
            // With donot_get a prefix operator is pending on this member.
            if (_es.donot_get)
              Error("can't '++' or '--' an expression");
            int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
            _fs->AddInstruction(OP_PINC, _fs->PushTarget(), src, key, uint8_t(diff));
            break;
          }
          case EXP_LOCAL:
          {
            int64_t src = _fs->PopTarget();
            _fs->AddInstruction(OP_PINCL, _fs->PushTarget(), src, 0, uint8_t(diff));
            break;
          }
          case EXP_OUTER:
          {
            // tmp2 holds the loaded outer, which PINCL steps and SETOUTER stores back; tmp1 is the
            // expression's result.
            int64_t tmp1 = _fs->PushTarget();
            int64_t tmp2 = _fs->PushTarget();
            _fs->AddInstruction(OP_GETOUTER, tmp2, _es.epos);
            _fs->AddInstruction(OP_PINCL, tmp1, tmp2, 0, uint8_t(diff));
            _fs->AddInstruction(OP_SETOUTER, tmp2, _es.epos, tmp2);
            _fs->PopTarget();
            break;
          }
          default: break;
        }
        // The old value is a value: `x++ = 1` cannot assign.
        _es.etype = EXP_VALUE;
        _es.epos = -1;
        return;
      }
      case '(':
      case TK_NULLCALL:
      {
        if (_token == TK_NULLCALL)
          nullcall = true;
        switch (_es.etype)
        {
          case EXP_SLOT:
            if (nullcall)
            {
              // TargetAt(1) is the object; it is copied as the `this` for the call, and the member
              // is read with no error so a missing one can be handled by the null call.
              int64_t self = _fs->TargetAt(1);
              int64_t tmp = _fs->PushTarget();
              _fs->AddInstruction(OP_MOVE, tmp, self);
              _fs->PopTarget();
              int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
              _fs->AddInstruction(OP_GET, _fs->PushTarget(), src, key, OP_GET_FLAG_ALLOW_DEF_DELEGATE | OP_GET_FLAG_NO_ERROR);
              int64_t ttarget = _fs->PushTarget();
              _fs->AddInstruction(OP_MOVE, ttarget, tmp);
            }
            else
            {
              int64_t key = _fs->PopTarget(), table = _fs->PopTarget();
              int64_t closure = _fs->PushTarget(), ttarget = _fs->PushTarget();
              // PREPCALL fetches the method into closure and the object into ttarget, the `this`
              // slot.
              _fs->AddInstruction(OP_PREPCALL, closure, key, table, ttarget);
            }
            break;
          case EXP_OUTER:
            _fs->AddInstruction(OP_GETOUTER, _fs->PushTarget(), _es.epos);
            // Calls on an outer or plain value pass the current function's slot 0 as `this`.
            _fs->AddInstruction(OP_MOVE, _fs->PushTarget(), 0);
            break;
          default: _fs->AddInstruction(OP_MOVE, _fs->PushTarget(), 0); break;
        }
        _es.etype = EXP_VALUE;
        Advance();
        FunctionCallArgs(false, nullcall);
        break;
      }
      default: return;
    }
  }
}

void PVCompiler::EmitLoadConstInt(int64_t value, int64_t target)
{
  if (target < 0)
    target = _fs->PushTarget();
  // Values in -2147483647..2147483647 load inline; any larger magnitude, such as 3000000000, goes
  // through the literal table.
  if (value >= -2147483647 && value <= 2147483647)
    _fs->AddInstruction(OP_LOADINT, target, value);
  else
    _fs->AddInstruction(OP_LOAD, target, _fs->GetNumericConstant(value));
}

void PVCompiler::EmitLoadConstFloat(float value, int64_t target)
{
  if (target < 0)
    target = _fs->PushTarget();
  // The float's bit pattern is carried inline in the instruction.
  _fs->AddInstruction(OP_LOADFLOAT, target, int32_t(std::bit_cast<uint32_t>(value)));
}

void PVCompiler::EmitConstant(const PVObject &c, int64_t target)
{
  if (target < 0)
    target = _fs->PushTarget();
  switch (c._type)
  {
    case OT_BOOL: _fs->AddInstruction(OP_LOADBOOL, target, c._unVal.nInteger); break;
    case OT_FLOAT: EmitLoadConstFloat(c._unVal.fFloat, target); break;
    case OT_INTEGER: EmitLoadConstInt(c._unVal.nInteger, target); break;
    default: _fs->AddInstruction(OP_LOAD, target, _fs->GetConstant(c)); break;
  }
}

void PVCompiler::ResolveName(const PVObjectPtr &id, bool identifier)
{
  // The function's own name, not shadowed by a local, loads the running closure itself.
  if (identifier && _fs->_name._type == OT_STRING && id._unVal.pString == _fs->_name._unVal.pString &&
      _fs->GetLocalVariable(id) == -1)
  {
    _fs->AddInstruction(OP_LOADCALLEE, _fs->PushTarget());
    Advance();
    _es.etype = EXP_VALUE;
    return;
  }
  // Reaching here with the function's name means a local shadows it, or `this`/`constructor`
  // matched it, which is refused.
  if (_fs->_name._type == OT_STRING && id._unVal.pString == _fs->_name._unVal.pString)
    Error("Variable name %s conflicts with function name", id._unVal.pString->_val);
  Advance();
  int64_t pos;
  PVObjectPtr constant;
  // Names resolve in order: locals, outer variables, constants, then a member of `this`.
  if ((pos = _fs->GetLocalVariable(id)) != -1)
  {
    _fs->PushTarget(pos);
    _es.etype = EXP_LOCAL;
    _es.epos = pos;
  }
  else if ((pos = _fs->GetOuterVariable(id)) != -1)
  {
    if (NeedGet())
    {
      _es.epos = _fs->PushTarget();
      _fs->AddInstruction(OP_GETOUTER, _es.epos, pos);
    }
    else
    {
      _es.etype = EXP_OUTER;
      _es.epos = pos;
    }
  }
  else if (FindScopedConstant(id, constant) || FindGlobalConstant(id, constant))
  {
    PVObjectPtr c = constant;
    PVObjectPtr cname = id;
    // Dotted access on an immutable constant table is resolved now; E.A becomes the constant
    // stored under A.
    while (c._type == OT_TABLE && (c._flags & PVOBJ_FLAG_IMMUTABLE) && _token == '.')
    {
      Advance();
      PVObjectPtr member = Expect(TK_IDENTIFIER);
      PVObjectPtr next;
      if (!c._unVal.pTable->Get(member, next))
        Error("invalid constant [%s in %s]", member._unVal.pString->_val, cname._unVal.pString->_val);
      c = next;
    }
    _es.epos = _fs->PushTarget();
    EmitConstant(c, _es.epos);
    _es.etype = EXP_VALUE;
  }
  else
  {
    // Under LF_EXPLICIT_THIS an unknown name is an error instead of a member of `this`.
    if (_fs->lang_features & LF_EXPLICIT_THIS)
      Error("Unknown variable [%s]", id._unVal.pString->_val);
    // Slot 0 is `this`, and the name is the key.
    _fs->PushTarget(0);
    _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(id));
    if (NeedGet())
    {
      int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
      _fs->AddInstruction(OP_GET, _fs->PushTarget(), src, key, 0);
    }
    _es.etype = EXP_SLOT;
  }
}

void PVCompiler::Primary()
{
  _es.etype = EXP_VALUE;
  switch (_token)
  {
    case TK_STRING_LITERAL:
      _fs->AddInstruction(OP_LOAD, _fs->PushTarget(),
        _fs->GetConstant(_fs->CreateString(_lex.StringValue(), int64_t(_lex.StringLength()))));
      Advance();
      break;
    case TK_BASE:
      Advance();
      _fs->AddInstruction(OP_GETBASE, _fs->PushTarget());
      _es.etype = EXP_BASE;
      _es.epos = _fs->TopTarget();
      break;
    case TK_IDENTIFIER:
    case TK_CONSTRUCTOR:
    case TK_THIS:
    {
      PVObjectPtr id;
      switch (_token)
      {
        case TK_IDENTIFIER: id = _fs->CreateString(_lex.StringValue()); break;
        case TK_THIS: id = _fs->CreateString("this"); break;
        default: id = _fs->CreateString("constructor"); break;
      }
      ResolveName(id, _token == TK_IDENTIFIER);
      break;
    }
    case TK_DOUBLE_COLON:
      _fs->AddInstruction(OP_LOADROOT, _fs->PushTarget());
      _es.etype = EXP_SLOT;
      _es.epos = -1;
      // `::` sets the token to '.', so AccessChain next reads a member name of the root table.
      _token = '.';
      break;
    case TK_NULL:
      _fs->AddInstruction(OP_LOADNULLS, _fs->PushTarget(), 1);
      Advance();
      break;
    case TK_INTEGER:
      EmitLoadConstInt(_lex.integerValue, -1);
      Advance();
      break;
    case TK_FLOAT:
      EmitLoadConstFloat(_lex.floatValue, -1);
      Advance();
      break;
    case TK_TRUE:
    case TK_FALSE:
      _fs->AddInstruction(OP_LOADBOOL, _fs->PushTarget(), _token == TK_TRUE ? 1 : 0);
      Advance();
      break;
    case '[':
    {
      // The size operand is set to the element count once the array ends.
      _fs->AddInstruction(OP_NEWOBJ, _fs->PushTarget(), 0, 0, NOT_ARRAY);
      int64_t apos = _fs->GetCurrentPos(), key = 0;
      Advance();
      while (_token != ']')
      {
        // Line info is only added for the first 100 elements.
        if (key < 100)
          _fs->AddLineInfos(_lex.currentLine, false);
        Expression();
        if (_token == ',')
          Advance();
        int64_t val = _fs->PopTarget();
        int64_t array = _fs->TopTarget();
        _fs->AddInstruction(OP_APPENDARRAY, array, val, AAT_STACK);
        key++;
      }
      _fs->SetInstructionParam(apos, 1, key);
      Advance();
      break;
    }
    case '{':
      _fs->AddInstruction(OP_NEWOBJ, _fs->PushTarget(), 0, 0, NOT_TABLE);
      Advance();
      ParseTableOrClass(',', '}');
      break;
    case TK_FUNCTION:
    case '@': FunctionExpression(_token); break;
    case TK_CLASS:
      Advance();
      ClassExpression();
      break;
    case '-':
      Advance();
      switch (_token)
      {
        case TK_INTEGER:
          // Negating through unsigned arithmetic avoids signed overflow for the smallest integer.
          EmitLoadConstInt(int64_t(0 - uint64_t(_lex.integerValue)), -1);
          Advance();
          break;
        case TK_FLOAT:
          EmitLoadConstFloat(-_lex.floatValue, -1);
          Advance();
          break;
        default:
        {
          AccessChain();
          ReadOperand();
          int64_t src = _fs->PopTarget();
          _fs->AddInstruction(OP_NEG, _fs->PushTarget(), src);
          break;
        }
      }
      _es.etype = EXP_VALUE;
      break;
    case '!':
    case '~':
    case TK_TYPEOF:
    case TK_RESUME:
    case TK_CLONE:
    {
      int64_t tok = _token;
      Advance();
      // `~` on an integer literal folds into a constant.
      if (tok == '~' && _token == TK_INTEGER)
      {
        EmitLoadConstInt(~_lex.integerValue, -1);
        Advance();
        break;
      }
      AccessChain();
      ReadOperand();
      int64_t src = _fs->PopTarget();
      PVOpcode op = tok == '!' ? OP_NOT : tok == '~' ? OP_BWNOT : tok == TK_TYPEOF ? OP_TYPEOF : tok == TK_RESUME ? OP_RESUME : OP_CLONE;
      _fs->AddInstruction(op, _fs->PushTarget(), src);
      _es.etype = EXP_VALUE;
      break;
    }
    case TK_MINUSMINUS:
    case TK_PLUSPLUS: PrefixIncDec(_token); break;
    case TK_DELETE: DeleteExpr(); break;
    case '(':
      Advance();
      // A parenthesized expression keeps the enclosing assignment context, and its result is a
      // value.
      Expression(_assignctx);
      Expect(')');
      _es.etype = EXP_VALUE;
      break;
    case TK___LINE__:
      EmitLoadConstInt(_lex.currentLine, -1);
      Advance();
      break;
    case TK___FILE__:
      _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(_sourcename));
      Advance();
      break;
    case TK_RAWCALL:
      Advance();
      Expect('(');
      FunctionCallArgs(true, false);
      break;
    default: Error("expression expected");
  }
}

void PVCompiler::FunctionCallArgs(bool rawcall, bool nullcall)
{
  int64_t nargs = 1; // this
  while (_token != ')')
  {
    Expression(AC_ARG);
    // A local argument is copied into a fresh target, so arguments sit in consecutive slots above
    // `this`.
    if (_fs->IsLocal(_fs->TopTarget()))
    {
      int64_t v = _fs->PopTarget();
      _fs->AddInstruction(OP_MOVE, _fs->PushTarget(), v);
    }
    if (_token == ',')
    {
      Advance();
      // A trailing comma before ')' is refused.
      if (_token == ')')
        Error("expression expected, found ')'");
    }
    nargs++;
  }
  Advance();
  if (rawcall)
  {
    // rawcall's first two arguments are the callee and `this`, so at least one more is needed and
    // nargs counts from `this`.
    if (nargs <= 2)
      Error("rawcall requires at least 2 parameters (callee and this)");
    nargs -= 2;
  }
  // Argument slots are popped, then the `this` slot (stackbase) and the closure below it; f(a, b)
  // has nargs 3.
  for (int64_t i = 0; i < nargs - 1; i++)
    _fs->PopTarget();
  int64_t stackbase = _fs->PopTarget();
  int64_t closure = _fs->PopTarget();
  _fs->AddInstruction(nullcall ? OP_NULLCALL : OP_CALL, _fs->PushTarget(), closure, stackbase, nargs);
}

void PVCompiler::PrefixIncDec(int64_t tok)
{
  int64_t diff = tok == TK_MINUSMINUS ? -1 : 1;
  Advance();
  ExpState es = _es;
  // donot_get keeps the final member unread, so the increment can write back to it.
  _es.donot_get = true;
  AccessChain();
  switch (_es.etype)
  {
    case EXP_VALUE: Error("can't '++' or '--' an expression");
    case EXP_LOCAL:
    {
      int64_t src = _fs->TopTarget();
      // A local is stepped in place in its own slot.
      _fs->AddInstruction(OP_INCL, src, src, 0, uint8_t(diff));
      break;
    }
    case EXP_OUTER:
    {
      int64_t tmp = _fs->PushTarget();
      _fs->AddInstruction(OP_GETOUTER, tmp, _es.epos);
      _fs->AddInstruction(OP_INCL, tmp, tmp, 0, uint8_t(diff));
      _fs->AddInstruction(OP_SETOUTER, tmp, _es.epos, tmp);
      break;
    }
    default:
    {
      int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
      _fs->AddInstruction(OP_INC, _fs->PushTarget(), src, key, uint8_t(diff));
      break;
    }
  }
  // The caller's state returns, and the result is a value.
  _es = es;
  _es.etype = EXP_VALUE;
}

void PVCompiler::DeleteExpr()
{
  Advance();
  ExpState es = _es;
  _es.donot_get = true;
  AccessChain();
  // Only a member can be deleted; locals and outers are refused below.
  if (_es.etype == EXP_VALUE)
    Error("can't delete an expression");
  if (_es.etype == EXP_SLOT || _es.etype == EXP_BASE)
  {
    int64_t key = _fs->PopTarget(), src = _fs->PopTarget();
    _fs->AddInstruction(OP_DELETE, _fs->PushTarget(), src, key);
  }
  else
    Error("cannot delete an (outer) local");
  _es = es;
  _es.etype = EXP_VALUE;
}

// Declarations and literals ------------------------------------------------------------------

bool PVCompiler::FindScopedConstant(const PVObject &name, PVObjectPtr &out) const
{
  // Scopes are searched from innermost to outermost, so an inner constant hides an outer one.
  for (size_t i = _scopedconsts.size(); i > 0; i--)
  {
    const PVObjectPtr &entry = _scopedconsts[i - 1];
    if (entry._type != OT_TABLE)
      continue;
    if (entry._unVal.pTable->Get(name, out))
    {
      // A hit in an immutable scope returns an immutable value.
      if (entry._flags & PVOBJ_FLAG_IMMUTABLE)
        out._flags |= PVOBJ_FLAG_IMMUTABLE;
      return true;
    }
  }
  return false;
}

bool PVCompiler::FindGlobalConstant(const PVObject &name, PVObjectPtr &out) const
{
  return _ss->_consts._type == OT_TABLE && _ss->_consts._unVal.pTable->Get(name, out);
}

void PVCompiler::CheckNameConflict(const PVObjectPtr &name, const char *word, bool global)
{
  const char *n = name._unVal.pString->_val;
  if (_fs->GetLocalVariable(name) != -1)
    Error("%s name '%s' conflicts with existing local variable", word, n);
  if (_fs->_name._type == OT_STRING && _fs->_name._unVal.pString == name._unVal.pString)
    Error("%s name '%s' conflicts with function name", word, n);
  PVObjectPtr c;
  // A global declaration skips the global constant table, so `global const` may replace an
  // existing global constant.
  if (FindScopedConstant(name, c) || (!global && FindGlobalConstant(name, c)))
    Error("%s name '%s' conflicts with existing constant/enum", word, n);
}

void PVCompiler::CheckDuplicateKey(PVValueList &keys, const PVObject &key)
{
  // A linear scan with raw equality over the keys seen so far in this literal.
  for (uint64_t i = 0; i < keys.size(); i++)
    if (pv_raw_equal(keys[i], key))
    {
      if (key._type == OT_STRING)
        Error("duplicate key '%s'", key._unVal.pString->_val);
      Error("duplicate key");
    }
  keys.push_back(key);
}

PVObjectPtr PVCompiler::ExpectScalar()
{
  PVObjectPtr val;
  switch (_token)
  {
    case TK_INTEGER: val = PVObjectPtr(_lex.integerValue); break;
    case TK_FLOAT: val = PVObjectPtr(_lex.floatValue); break;
    case TK_STRING_LITERAL: val = _fs->CreateString(_lex.StringValue(), int64_t(_lex.StringLength())); break;
    case TK_TRUE:
    case TK_FALSE: val = PVObjectPtr(_token == TK_TRUE); break;
    case '-':
      Advance();
      switch (_token)
      {
        // Negating through unsigned arithmetic avoids signed overflow for the smallest integer.
        case TK_INTEGER: val = PVObjectPtr(int64_t(0 - uint64_t(_lex.integerValue))); break;
        case TK_FLOAT: val = PVObjectPtr(-_lex.floatValue); break;
        default: Error("scalar expected : integer, float");
      }
      break;
    default: Error("scalar expected : integer, float, or string");
  }
  Advance();
  return val;
}

PVTable *PVCompiler::NewestConstScope(bool global)
{
  if (global)
    return _ss->_consts._unVal.pTable;
  // The innermost scope's table is created on first use.
  PVObjectPtr &entry = _scopedconsts[_scopedconsts.size() - 1];
  if (entry._type != OT_TABLE)
    entry = _fs->CreateTable();
  return entry._unVal.pTable;
}

void PVCompiler::EnumStatement(bool global)
{
  Advance();
  PVObjectPtr id = Expect(TK_IDENTIFIER);
  CheckNameConflict(id, "Enum", global);
  Expect('{');
  PVObjectPtr table = _fs->CreateTable();
  int64_t nval = 0;
  while (_token != '}')
  {
    PVObjectPtr key = Expect(TK_IDENTIFIER);
    PVObjectPtr val;
    if (_token == '=')
    {
      Advance();
      val = ExpectScalar();
    }
    else
      val = PVObjectPtr(nval++);
    table._unVal.pTable->NewSlot(key, val);
    if (_token == ',')
      Advance();
  }
  PVObjectPtr frozen(table);
  // The immutable flag lets ResolveName fold E.A into a constant at compile time.
  frozen._flags |= PVOBJ_FLAG_IMMUTABLE;
  NewestConstScope(global)->NewSlot(id, frozen);
  // Steps past the closing '}'.
  Advance();
}

void PVCompiler::ConstStatement(bool global)
{
  Advance();
  PVObjectPtr id = Expect(TK_IDENTIFIER);
  CheckNameConflict(id, "Constant", global);
  if (_token != '=')
    Error("expected '%c'", '=');
  Advance();
  PVObjectPtr val = ExpectScalar();
  OptionalSemicolon();
  NewestConstScope(global)->NewSlot(id, val);
}

void PVCompiler::LocalDeclStatement()
{
  Advance();
  if (_token == TK_FUNCTION)
  {
    Advance();
    PVObjectPtr varname = Expect(TK_IDENTIFIER);
    CheckNameConflict(varname, "Function", false);
    Expect('(');
    CreateFunction(varname, false);
    // The new closure is the last function added to this state.
    _fs->AddInstruction(OP_CLOSURE, _fs->PushTarget(), int64_t(_fs->_functions.size()) - 1, 0);
    _fs->PopTarget();
    _fs->PushLocal(varname);
    return;
  }
  if (_token == TK_CLASS)
  {
    Advance();
    PVObjectPtr varname = Expect(TK_IDENTIFIER);
    CheckNameConflict(varname, "Class", false);
    ClassExpression();
    _fs->PopTarget();
    _fs->PushLocal(varname);
    return;
  }
  // Holds '{' or '[' when declaring by destructuring, 0 otherwise.
  int64_t destructurer = 0;
  if (_token == '{' || _token == '[')
  {
    destructurer = _token;
    Advance();
  }
  PVValueList targets, flags, names;
  targets.Init(_ss->_alloc_ctx);
  flags.Init(_ss->_alloc_ctx);
  names.Init(_ss->_alloc_ctx);
  for (;;)
  {
    PVObjectPtr varname = Expect(TK_IDENTIFIER);
    CheckNameConflict(varname, "Local variable", false);
    int64_t getflags;
    if (_token == '=')
    {
      Advance();
      Expression();
      int64_t src = _fs->PopTarget();
      int64_t dest = _fs->PushTarget();
      if (dest != src)
        _fs->AddInstruction(OP_MOVE, dest, src);
      // With an initializer, a missing key is not an error and keeps the initial value.
      getflags = OP_GET_FLAG_NO_ERROR | OP_GET_FLAG_KEEP_VAL;
    }
    else
    {
      _fs->AddInstruction(OP_LOADNULLS, _fs->PushTarget(), 1);
      getflags = 0;
    }
    int64_t slot = _fs->PopTarget();
    _fs->PushLocal(varname);
    targets.push_back(PVObjectPtr(slot));
    flags.push_back(PVObjectPtr(getflags));
    names.push_back(varname);
    if (_token == ',')
      Advance();
    else if (!(destructurer && _token == TK_IDENTIFIER))
      break;
  }
  if (destructurer)
  {
    Expect(destructurer == '[' ? ']' : '}');
    if (_token != '=')
      Error("expected '%c'", '=');
    Advance();
    Expression();
    int64_t src = _fs->TopTarget();
    int64_t key = _fs->PushTarget();
    for (uint64_t i = 0; i < targets.size(); i++)
    {
      // Object patterns look up each name as a key, array patterns each position from 0.
      if (destructurer == '{')
        _fs->AddInstruction(OP_LOAD, key, _fs->GetConstant(names[i]));
      else
        EmitLoadConstInt(int64_t(i), key);
      _fs->AddInstruction(OP_GET, targets[i]._unVal.nInteger, src, key, flags[i]._unVal.nInteger);
    }
    _fs->PopTarget();
    _fs->PopTarget();
  }
}

void PVCompiler::FunctionStatement()
{
  Advance();
  PVObjectPtr id = Expect(TK_IDENTIFIER);
  // `function f` creates slot f of `this`, as `this.f <- closure`.
  _fs->PushTarget(0);
  _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(id));
  Expect('(');
  CreateFunction(id, false);
  _fs->AddInstruction(OP_CLOSURE, _fs->PushTarget(), int64_t(_fs->_functions.size()) - 1, 0);
  int64_t val = _fs->PopTarget(), key = _fs->PopTarget(), src = _fs->PopTarget();
  _fs->AddInstruction(OP_NEWSLOT, _fs->PushTarget(), src, key, val);
  _fs->PopTarget();
}

void PVCompiler::ClassStatement()
{
  Advance();
  ExpState es = _es;
  _es.donot_get = true;
  AccessChain();
  if (_es.etype == EXP_VALUE)
    Error("invalid class name");
  // A class statement must name a member, not a local or a value.
  if (_es.etype != EXP_SLOT && _es.etype != EXP_BASE)
    Error("cannot create a class in a local with the syntax(class <local>)");
  ClassExpression();
  int64_t val = _fs->PopTarget(), key = _fs->PopTarget(), src = _fs->PopTarget();
  _fs->AddInstruction(OP_NEWSLOT, _fs->PushTarget(), src, key, val);
  _fs->PopTarget();
  _es = es;
}

void PVCompiler::ClassExpression()
{
  int64_t base = -1;
  if (_token == TK_EXTENDS)
  {
    Advance();
    Expression();
    base = _fs->TopTarget();
  }
  Expect('{');
  // The base target is popped before NEWOBJ, so the class may reuse its slot.
  if (base != -1)
    _fs->PopTarget();
  _fs->AddInstruction(OP_NEWOBJ, _fs->PushTarget(), base, 0, NOT_CLASS);
  ParseTableOrClass(';', '}');
}

void PVCompiler::ParseTableOrClass(int64_t separator, int64_t terminator)
{
  int64_t tpos = _fs->GetCurrentPos(), nkeys = 0;
  PVValueList keys;
  keys.Init(_ss->_alloc_ctx);
  bool tablemode = separator == ',';
  while (_token != terminator)
  {
    if (nkeys < 100)
      _fs->AddLineInfos(_lex.currentLine, false);
    int64_t memberflags = 0;
    if (!tablemode && _token == TK_STATIC)
    {
      memberflags = 2;
      Advance();
    }
    switch (_token)
    {
      case TK_FUNCTION:
      case TK_CONSTRUCTOR:
      {
        int64_t tk = _token;
        Advance();
        PVObjectPtr id = tk == TK_FUNCTION ? Expect(TK_IDENTIFIER) : _fs->CreateString("constructor");
        CheckDuplicateKey(keys, id);
        Expect('(');
        _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(id));
        CreateFunction(id, false);
        _fs->AddInstruction(OP_CLOSURE, _fs->PushTarget(), int64_t(_fs->_functions.size()) - 1, 0);
        break;
      }
      case '[':
      {
        Advance();
        PVObjectPtr literal;
        if (_token == TK_INTEGER)
          literal = PVObjectPtr(_lex.integerValue);
        else if (_token == TK_STRING_LITERAL)
          literal = _fs->CreateString(_lex.StringValue(), int64_t(_lex.StringLength()));
        size_t before = _fs->_instructions.size();
        CommaExpression();
        // A bracket key is checked for duplicates only when it compiled to a single literal load.
        if (literal._type != OT_NULL && _fs->_instructions.size() == before + 1 &&
            (_fs->_instructions.back().op == OP_LOAD || _fs->_instructions.back().op == OP_LOADINT))
          CheckDuplicateKey(keys, literal);
        Expect(']');
        if (_token != '=')
          Error("expected '%c'", '=');
        Advance();
        Expression();
        break;
      }
      case TK_STRING_LITERAL:
        if (tablemode)
        {
          PVObjectPtr id = Expect(TK_STRING_LITERAL);
          CheckDuplicateKey(keys, id);
          _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(id));
          Expect(':');
          Expression();
          break;
        }
        [[fallthrough]];
      default:
      {
        PVObjectPtr id = Expect(TK_IDENTIFIER);
        CheckDuplicateKey(keys, id);
        _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(id));
        // A bare name in a table literal copies the local, outer or constant of that name.
        if (tablemode && (_token == separator || _token == TK_IDENTIFIER || _token == terminator || _token == '['))
        {
          int64_t pos;
          PVObjectPtr constant;
          if ((pos = _fs->GetLocalVariable(id)) != -1)
            _fs->PushTarget(pos);
          else if ((pos = _fs->GetOuterVariable(id)) != -1)
            _fs->AddInstruction(OP_GETOUTER, _fs->PushTarget(), pos);
          else if (FindScopedConstant(id, constant) || FindGlobalConstant(id, constant))
            _fs->AddInstruction(OP_LOAD, _fs->PushTarget(), _fs->GetConstant(constant));
          else
            Error("Invalid slot initializer '%s' - no such variable/constant or incorrect expression",
              id._unVal.pString->_val);
        }
        else
        {
          if (_token != '=')
            Error("expected '%c'", '=');
          Advance();
          Expression();
        }
        break;
      }
    }
    if (_token == separator)
      Advance();
    int64_t val = _fs->PopTarget(), key = _fs->PopTarget();
    int64_t table = _fs->TopTarget();
    // A table slot discards its result (0xFF); a class member uses NEWSLOTA with its member flags.
    if (tablemode)
      _fs->AddInstruction(OP_NEWSLOT, 0xFF, table, key, val);
    else
      _fs->AddInstruction(OP_NEWSLOTA, memberflags, table, key, val);
    nkeys++;
  }
  if (tablemode)
    _fs->SetInstructionParam(tpos, 1, nkeys);
  Advance();
}

void PVCompiler::FunctionExpression(int64_t tok)
{
  Advance();
  PVObjectPtr name;
  if (_token == TK_IDENTIFIER)
    name = Expect(TK_IDENTIFIER);
  else
  {
    const char *src = _sourcename._type == OT_STRING ? _sourcename._unVal.pString->_val : "unknown";
    const char *slash = strrchr(src, '/'), *bslash = strrchr(src, '\\');
    const char *file = slash > bslash ? slash : bslash;
    file = file ? file + 1 : src;
    char buf[128];
    snprintf(buf, sizeof(buf), "(%s:%d)", file, int(_lex.currentLine));
    name = _fs->CreateString(buf);
  }
  Expect('(');
  CreateFunction(name, tok == '@');
  // An '@' lambda is marked by 1 in the closure's last operand.
  _fs->AddInstruction(OP_CLOSURE, _fs->PushTarget(), int64_t(_fs->_functions.size()) - 1, tok == '@' ? 1 : 0);
}

void PVCompiler::CreateFunction(const PVObjectPtr &name, bool lambda)
{
  PVFuncState *funcstate = _fs->PushChildState(_ss);
  funcstate->_name = name;
  funcstate->AddParameter(_fs->CreateString("this"));
  funcstate->_sourcename = _sourcename;
  funcstate->_sourcename_ptr = _sourcename_ptr;
  int64_t defparams = 0;
  while (_token != ')')
  {
    if (_token == TK_VARPARAMS)
    {
      if (defparams > 0)
        Error("function with default parameters cannot have variable number of parameters");
      funcstate->AddParameter(_fs->CreateString("vargv"));
      funcstate->_varparams = true;
      Advance();
      if (_token != ')')
        Error("expected ')'");
      break;
    }
    PVObjectPtr paramname = Expect(TK_IDENTIFIER);
    funcstate->AddParameter(paramname);
    if (_token == '=')
    {
      Advance();
      Expression();
      // Default values are evaluated in the enclosing function and their slots recorded, which
      // VerifyProto checks against the parent's frame.
      funcstate->_defaultparams.push_back(_fs->TopTarget());
      defparams++;
    }
    else if (defparams > 0)
      Error("expected '='");
    if (_token == ',')
      Advance();
    else if (_token != ')')
      Error("expected ')' or ','");
  }
  Expect(')');
  // The default values' targets are released only after all parameters are parsed.
  for (int64_t n = 0; n < defparams; n++)
    _fs->PopTarget();
  PVFuncState *currchunk = _fs;
  _fs = funcstate;
  int64_t line = _lex.previousToken == '\n' ? _lex.tokenLine : _lex.currentLine;
  if (lambda)
  {
    _fs->AddLineInfos(line, _lineinfo, true);
    Expression();
    // A lambda's body is one expression whose value is returned.
    _fs->AddInstruction(OP_RETURN, 1, _fs->PopTarget());
  }
  else
    Statement(false);
  // Directives read with the token after the body belong to the enclosing function.
  KeepFlagsOfBody(funcstate, currchunk);
  funcstate->AddLineInfos(_lex.previousToken == '\n' ? _lex.tokenLine : _lex.currentLine, _lineinfo, true);
  funcstate->AddInstruction(OP_RETURN, 0xFF);
  funcstate->SetStackSize(0);
  PVObjectPtr func(funcstate->BuildProto());
  _fs = currchunk;
  // Added to the parent's list, so the parent's OP_CLOSURE uses index size() - 1.
  _fs->_functions.push_back(func);
  _fs->PopChildState();
}

struct BufferReader
{
  const char *p;
  const char *end;
};

int64_t buffer_read(void *user)
{
  BufferReader *r = static_cast<BufferReader *>(user);
  // Returns 0 at the end of the buffer.
  if (r->p >= r->end)
    return 0;
  // The byte is widened through uint8_t, so values above 127 stay positive.
  return int64_t(uint8_t(*r->p++));
}
} // namespace

bool CompileScript(PVVM *vm, PVLEXREADFUNC rg, void *up, const PVObject *bindings, const char *sourcename,
  PVObjectPtr &out, bool raiseerror, bool lineinfo)
{
  PVCompiler p(vm, rg, up, bindings, sourcename, raiseerror, lineinfo);
  // The hook sees the pooled source name before compiling starts.
  if (vm->_compile_hook)
    vm->_compile_hook(vm, vm->LookupSourceName(sourcename));
  return p.Compile(out);
}

bool pv_compile_buffer(PVVM *vm, const char *text, int64_t len, const char *sourcename, PVObjectPtr &out,
  bool raiseerror)
{
  BufferReader r{text, text + len};
  // The state's debug info setting decides whether line info is emitted.
  return CompileScript(vm, buffer_read, &r, nullptr, sourcename, out, raiseerror, vm->_ss->_debuginfo);
}

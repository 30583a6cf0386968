// Instructions, the opcode set and compiled function prototypes.
#pragma once

#include "script_vm/pvObject.h"

enum PVOpcode : uint8_t
{
  OP_LINE = 0,
  OP_LOAD = 1,
  OP_LOADINT = 2,
  OP_LOADFLOAT = 3,
  OP_DLOAD = 4,
  OP_TAILCALL = 5,
  OP_CALL = 6,
  OP_PREPCALL = 7,
  OP_PREPCALLK = 8,
  OP_GETK = 9,
  OP_MOVE = 10,
  OP_NEWSLOT = 11,
  OP_DELETE = 12,
  OP_SET = 13,
  OP_GET = 14,
  OP_EQ = 15,
  OP_NE = 16,
  OP_ADD = 17,
  OP_SUB = 18,
  OP_MUL = 19,
  OP_DIV = 20,
  OP_MOD = 21,
  OP_BITW = 22,
  OP_RETURN = 23,
  OP_LOADNULLS = 24,
  OP_LOADROOT = 25,
  OP_LOADBOOL = 26,
  OP_DMOVE = 27,
  OP_JMP = 28,
  OP_JCMP = 29,
  OP_JZ = 30,
  OP_SETOUTER = 31,
  OP_GETOUTER = 32,
  OP_NEWOBJ = 33,
  OP_APPENDARRAY = 34,
  OP_COMPOUND_ARITH = 35,
  OP_INC = 36,
  OP_INCL = 37,
  OP_PINC = 38,
  OP_PINCL = 39,
  OP_CMP = 40,
  OP_EXISTS = 41,
  OP_INSTANCEOF = 42,
  OP_AND = 43,
  OP_OR = 44,
  OP_NEG = 45,
  OP_NOT = 46,
  OP_BWNOT = 47,
  OP_CLOSURE = 48,
  OP_YIELD = 49,
  OP_RESUME = 50,
  OP_FOREACH = 51,
  OP_POSTFOREACH = 52,
  OP_CLONE = 53,
  OP_TYPEOF = 54,
  OP_PUSHTRAP = 55,
  OP_POPTRAP = 56,
  OP_THROW = 57,
  OP_NEWSLOTA = 58,
  OP_GETBASE = 59,
  OP_CLOSE = 60,
  OP_NULLCOALESCE = 61,
  OP_NULLCALL = 62,
  OP_LOADCALLEE = 63,
};

// Compare kinds of OP_CMP and OP_JCMP.
enum PVCmpKind : uint8_t
{
  CMP_G = 0,
  CMP_GE = 2,
  CMP_L = 3,
  CMP_LE = 4,
  CMP_3W = 5,
};

// Kinds of OP_BITW.
enum PVBitwiseKind : uint8_t
{
  BW_AND = 0,
  BW_OR = 2,
  BW_XOR = 3,
  BW_SHIFTL = 4,
  BW_SHIFTR = 5,
  BW_USHIFTR = 6,
};

// Kinds of OP_NEWOBJ and OP_APPENDARRAY.
enum
{
  NOT_TABLE = 0,
  NOT_ARRAY = 1,
  NOT_CLASS = 2,
};
// Flags of OP_NEWSLOTA's A.
enum
{
  NEWSLOTA_STATIC = 2,
};
enum
{
  AAT_STACK = 0,
  AAT_LITERAL = 1,
  AAT_INT = 2,
  AAT_FLOAT = 3,
  AAT_BOOL = 4,
};

// Get flags of OP_GET and OP_GETK.
constexpr uint8_t OP_GET_FLAG_ALLOW_DEF_DELEGATE = 1;
constexpr uint8_t OP_GET_FLAG_NO_ERROR = 2;
constexpr uint8_t OP_GET_FLAG_KEEP_VAL = 4;

// One 8-byte instruction: W, then op, A, B, C.
struct PVInstruction
{
  int32_t _arg1; // W
  uint8_t op;
  uint8_t _arg0; // A
  uint8_t _arg2; // B
  uint8_t _arg3; // C

  PVInstruction() = default;
  constexpr PVInstruction(uint8_t o, uint8_t a, int32_t w = 0, uint8_t b = 0, uint8_t c = 0)
    : _arg1(w), op(o), _arg0(a), _arg2(b), _arg3(c)
  {}
};
static_assert(sizeof(PVInstruction) == 8, "instructions are 8 bytes");

enum PVOuterType : int32_t
{
  otLOCAL = 0,
  otOUTER = 1,
};

struct PVOuterVar
{
  PVOuterType _type;
  PVObjectPtr _name;
  PVObjectPtr _src;
};

struct PVLocalVarInfo
{
  PVObjectPtr _name;
  int64_t _start_op;
  int64_t _end_op;
  int64_t _pos;
};

struct PVLineInfo
{
  int64_t _line;
  int64_t _op;
};

class PVFunctionProto : public PVCollectable
{
public:
  PVObjectPtr _sourcename;
  // The pooled copy of the source name's text (see PVVM::LookupSourceName).
  const char *_sourcename_ptr = nullptr;
  PVObjectPtr _name;
  PVObjectPtr _docstring;
  // Source name as text for debug reports: the pooled copy, null when the name is no string.
  const char *SourceText() const;
  uint64_t lang_features;
  int64_t _stacksize = 0;
  bool _bgenerator = false;
  bool _varparams = false;
  // The argument count a call needs to take the interpreter's short frame push: the
  // parameter count of a function without variable arguments that is no generator, -1 for
  // the others and for prototypes the fused-form pass has not seen.
  int64_t _plainargs = -1;
  PVAllocContext *_alloc_ctx;

  int64_t _nlocalvarinfos;
  PVLocalVarInfo *_localvarinfos;
  int64_t _nlineinfos;
  PVLineInfo *_lineinfos;
  int64_t _nliterals;
  PVObjectPtr *_literals;
  int64_t _nparameters;
  PVObjectPtr *_parameters;
  int64_t _nfunctions;
  PVObjectPtr *_functions;
  int64_t _noutervalues;
  PVOuterVar *_outervalues;
  int64_t _ndefaultparams;
  int64_t *_defaultparams;
  int64_t _ninstructions;
  PVInstruction *_instructions;

  static PVFunctionProto *Create(PVSharedState *ss, uint64_t lang_features, int64_t ninstructions, int64_t nliterals,
    int64_t nparameters, int64_t nfunctions, int64_t noutervalues, int64_t nlineinfos, int64_t nlocalvarinfos,
    int64_t ndefaultparams);
  void Release() override;
  PVObjectType GetType() override { return OT_FUNCPROTO; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

  // Source line of the instruction before the given position.
  int64_t LineAt(const PVInstruction *curr) const;

  static size_t BlockSize(int64_t ninstructions, int64_t nliterals, int64_t nparameters, int64_t nfunctions,
    int64_t noutervalues, int64_t nlineinfos, int64_t nlocalvarinfos, int64_t ndefaultparams);

private:
  PVFunctionProto(PVSharedState *ss);
  ~PVFunctionProto() override;
};

inline PVObjectPtr::PVObjectPtr(PVFunctionProto *p) : PVObjectPtr(OT_FUNCPROTO, p) {}

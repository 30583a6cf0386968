// Arithmetic, concatenation, bitwise operations, comparison, equality, truth, negation,
// string form and type name of values.
#include "script_vm/pvVM.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace
{
// Integers widen to float, losing precision past 2^24: 16777217 becomes 16777216.
inline float num_as_float(const PVObject &o) { return o._type == OT_INTEGER ? float(o._unVal.nInteger) : o._unVal.fFloat; }
inline bool is_numeric(const PVObject &o) { return (o._type & PVOBJECT_NUMERIC) != 0; }
inline bool is_nan_value(const PVObject &o) { return o._type == OT_FLOAT && std::isnan(o._unVal.fFloat); }
} // namespace

bool PVVM::Arith(int op, PVObjectPtr &trg, const PVObject &o1, const PVObject &o2)
{
  if (o1._type == OT_INTEGER && o2._type == OT_INTEGER)
  {
    // Computed on unsigned copies so overflow wraps rather than being undefined: INT64_MAX + 1
    // gives INT64_MIN.
    uint64_t a = uint64_t(o1._unVal.nInteger), b = uint64_t(o2._unVal.nInteger);
    int64_t r;
    switch (op)
    {
      case '+': r = int64_t(a + b); break;
      case '-': r = int64_t(a - b); break;
      case '*': r = int64_t(a * b); break;
      case '/':
      case '%':
        if (b == 0)
        {
          RaiseError(op == '/' ? "integer division by zero" : "integer modulo by zero");
          return false;
        }
        // INT64_MIN / -1 is the only quotient beyond the range, being 2^63.
        if (o1._unVal.nInteger == INT64_MIN && o2._unVal.nInteger == -1)
        {
          // The quotient does not fit; the remainder is simply 0.
          if (op == '%')
          {
            r = 0;
            break;
          }
          RaiseError("integer overflow");
          return false;
        }
        r = op == '/' ? o1._unVal.nInteger / o2._unVal.nInteger : o1._unVal.nInteger % o2._unVal.nInteger;
        break;
      default: RaiseError("internal vm error arith op failed"); return false;
    }
    trg.setInt(r);
    return true;
  }
  // Mixed integer and float operands are computed in float.
  if (is_numeric(o1) && is_numeric(o2))
  {
    float a = num_as_float(o1), b = num_as_float(o2), r;
    switch (op)
    {
      case '+': r = a + b; break;
      case '-': r = a - b; break;
      case '*': r = a * b; break;
      case '/':
        // True for 0.0, -0.0 and NaN alike, so a NaN divisor is also reported as division by zero.
        if (!(b < 0) && !(b > 0))
        {
          RaiseError("float division by zero");
          return false;
        }
        r = a / b;
        break;
      case '%':
        if (!(b < 0) && !(b > 0))
        {
          RaiseError("float modulo by zero");
          return false;
        }
        // fmodf keeps the dividend's sign: -7.0 % 3 gives -1.
        r = fmodf(a, b);
        break;
      default: RaiseError("internal vm error arith op failed"); return false;
    }
    trg.setFloat(r);
    return true;
  }
  // Only '+' concatenates, and only once no numeric case applied: 1 + "a" gives "1a".
  if (op == '+' && (o1._type == OT_STRING || o2._type == OT_STRING))
    return StringConcat(o1, o2, trg);
  return ArithMetaMethod(op, o1, o2, trg);
}

namespace
{
// The text of one operand of a concatenation: a string as it is, an integer formatted into
// num (as ToString formats it, without making a string object of it), anything else through
// ToString, held in hold.
bool concat_piece(PVVM *v, const PVObject &o, PVObjectPtr &hold, char (&num)[24], const char *&text, int64_t &len)
{
  // 24 bytes hold the longest integer text, the 20 characters of INT64_MIN.
  if (o._type == OT_INTEGER)
  {
    text = num;
    len = std::to_chars(num, num + sizeof(num), o._unVal.nInteger).ptr - num;
    return true;
  }
  // hold keeps ToString's string alive while text points into it.
  if (!v->ToString(o, hold))
    return false;
  text = hold._unVal.pString->_val;
  len = hold._unVal.pString->_len;
  return true;
}
} // namespace

bool PVVM::StringConcat(const PVObject &str, const PVObject &obj, PVObjectPtr &dest)
{
  PVObjectPtr a, b;
  char numa[24], numb[24];
  const char *ta, *tb;
  int64_t la, lb;
  if (!concat_piece(this, str, a, numa, ta, la) || !concat_piece(this, obj, b, numb, tb, lb))
    return false;
  // Both texts are copied end to end into the result buffer; a null buffer ends the concatenation
  // with false.
  int64_t l = la + lb;
  char *buf = ResultBuffer(l);
  if (!buf)
    return false;
  memcpy(buf, ta, size_t(la));
  memcpy(buf + la, tb, size_t(lb));
  dest = PVObjectPtr(NewString(buf, l));
  return true;
}

bool PVVM::GetMetaMethodOf(const PVObject &o, int mm, PVObjectPtr &out)
{
  switch (o._type)
  {
    case OT_TABLE:
    case OT_USERDATA:
    // Only the three delegable kinds can carry metamethods; all others report none.
    case OT_INSTANCE: return o._unVal.pDelegable->GetMetaMethod(this, mm, out);
    default: return false;
  }
}

bool PVVM::ArithMetaMethod(int op, const PVObject &o1, const PVObject &o2, PVObjectPtr &dest)
{
  int mm;
  switch (op)
  {
    case '+': mm = MT_ADD; break;
    case '-': mm = MT_SUB; break;
    case '*': mm = MT_MUL; break;
    case '/': mm = MT_DIV; break;
    // Any other op maps to _modulo.
    default: mm = MT_MODULO; break;
  }
  PVObjectPtr closure;
  // Only the left operand's metamethod counts; a right operand that has one still gets the error
  // below.
  if (GetMetaMethodOf(o1, mm, closure))
  {
    PVObjectPtr a(o1), b(o2);
    Push(a);
    Push(b);
    return CallMetaMethod(closure, 2, dest);
  }
  RaiseError("arith op %c on between '%s' and '%s'", op, GetTypeName(o1), GetTypeName(o2));
  return false;
}

bool PVVM::BitwiseOp(int64_t op, PVObjectPtr &trg, const PVObject &o1, const PVObject &o2)
{
  if (o1._type != OT_INTEGER || o2._type != OT_INTEGER)
  {
    RaiseError("bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
    return false;
  }
  uint64_t a = uint64_t(o1._unVal.nInteger), b = uint64_t(o2._unVal.nInteger);
  // Shift counts are taken modulo 64, so 1 << 65 gives 2 rather than undefined behaviour.
  unsigned sh = unsigned(b & 63);
  int64_t r;
  switch (op)
  {
    case BW_AND: r = int64_t(a & b); break;
    case BW_OR: r = int64_t(a | b); break;
    case BW_XOR: r = int64_t(a ^ b); break;
    case BW_SHIFTL: r = int64_t(a << sh); break;
    // Signed shift keeps the sign (-8 >> 1 is -4); BW_USHIFTR shifts the unsigned copy and fills
    // with zeros (-1 >>> 60 is 15).
    case BW_SHIFTR: r = o1._unVal.nInteger >> sh; break;
    case BW_USHIFTR: r = int64_t(a >> sh); break;
    default: RaiseError("internal vm error bitwise op failed"); return false;
  }
  trg.setInt(r);
  return true;
}

bool PVVM::Compare(const PVObject &o1, const PVObject &o2, int64_t &res)
{
  if (o1._type == o2._type)
  {
    // Identical bits answer 0 for every type, so the same object never reaches _cmp.
    if (o1._unVal.raw == o2._unVal.raw)
    {
      res = 0;
      return true;
    }
    switch (o1._type)
    {
      case OT_INTEGER: res = o1._unVal.nInteger < o2._unVal.nInteger ? -1 : 1; return true;
      // Different float bits give 1 when o1 >= o2 and -1 otherwise, so NaN on either side gives -1
      // and 0.0 against -0.0 gives 1.
      case OT_FLOAT: res = o1._unVal.fFloat >= o2._unVal.fFloat ? 1 : -1; return true;
      case OT_STRING:
      {
        const PVString *a = o1._unVal.pString, *b = o2._unVal.pString;
        int64_t n = a->_len < b->_len ? a->_len : b->_len;
        int c = memcmp(a->_val, b->_val, size_t(n));
        // On a common prefix the shorter string sorts first: "ab" against "abc" gives -1.
        if (c == 0)
          c = a->_len < b->_len ? -1 : (a->_len > b->_len ? 1 : 0);
        res = c;
        return true;
      }
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE:
      {
        PVObjectPtr closure;
        if (GetMetaMethodOf(o1, MT_CMP, closure))
        {
          PVObjectPtr a(o1), b(o2), r;
          Push(a);
          Push(b);
          if (!CallMetaMethod(closure, 2, r))
            return false;
          // The integer is passed through as is, not clamped to -1, 0 or 1.
          if (r._type != OT_INTEGER)
          {
            RaiseError("_cmp must return an integer");
            return false;
          }
          res = r._unVal.nInteger;
          return true;
        }
        [[fallthrough]];
      }
      // Without _cmp, and for all other same-typed values, the raw 64-bit values decide, which for
      // objects is address order.
      default: res = o1._unVal.raw >= o2._unVal.raw ? 1 : -1; return true;
    }
  }
  if (is_numeric(o1) && is_numeric(o2))
  {
    float a = num_as_float(o1), b = num_as_float(o2);
    // A NaN against a number answers -1, as two floats with a NaN do.
    res = (a < b || a != a || b != b) ? -1 : (a > b ? 1 : 0);
    return true;
  }
  // Null sorts below any other type; two values of different non-numeric types, neither of them
  // null, cannot be compared.
  if (o1._type == OT_NULL)
  {
    res = -1;
    return true;
  }
  if (o2._type == OT_NULL)
  {
    res = 1;
    return true;
  }
  RaiseCompareError(o1, o2);
  return false;
}

bool PVVM::CompareOp(int64_t op, const PVObject &o1, const PVObject &o2, PVObjectPtr &res)
{
  // Accepted ops are 0 and 2 up to CMP_3W.
  if (op == 1 || op > CMP_3W || op < 0)
  {
    RaiseError("internal vm error compare op failed");
    return false;
  }
  // A NaN is unordered: every ordered comparison with it is false.
  if (op != CMP_3W && (is_nan_value(o1) || is_nan_value(o2)) && is_numeric(o1) && is_numeric(o2))
  {
    res.setBool(false);
    return true;
  }
  int64_t r;
  if (!Compare(o1, o2, r))
    return false;
  switch (op)
  {
    case CMP_G: res.setBool(r > 0); break;
    case CMP_GE: res.setBool(r >= 0); break;
    case CMP_L: res.setBool(r < 0); break;
    case CMP_LE: res.setBool(r <= 0); break;
    // CMP_3W hands back the three-way result itself as an integer.
    default: res.setInt(r); break;
  }
  return true;
}

// Never fails. Same-typed floats compare as numbers (NaN unequal to itself, 0.0 equal to -0.0),
// other same-typed values by raw bits, which for objects is identity; mixed numerics compare in
// float; anything else is unequal.
bool PVVM::IsEqual(const PVObject &o1, const PVObject &o2, bool &res)
{
  if (o1._type == o2._type)
    res = o1._type == OT_FLOAT ? o1._unVal.fFloat == o2._unVal.fFloat : o1._unVal.raw == o2._unVal.raw;
  else if (is_numeric(o1) && is_numeric(o2))
    res = num_as_float(o1) == num_as_float(o2);
  else
    res = false;
  return true;
}

bool PVVM::IsFalse(const PVObject &o)
{
  switch (o._type)
  {
    case OT_NULL: return true;
    case OT_INTEGER:
    case OT_BOOL: return o._unVal.nInteger == 0;
    // Zero of either sign and NaN are false.
    case OT_FLOAT: return !(o._unVal.fFloat < 0) && !(o._unVal.fFloat > 0);
    default: return false;
  }
}

bool PVVM::Negate(PVObjectPtr &trg, const PVObject &o)
{
  switch (o._type)
  {
    // Negating via unsigned wraps, so -INT64_MIN stays INT64_MIN.
    case OT_INTEGER: trg.setInt(int64_t(0 - uint64_t(o._unVal.nInteger))); return true;
    case OT_FLOAT: trg.setFloat(-o._unVal.fFloat); return true;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      PVObjectPtr closure;
      if (GetMetaMethodOf(o, MT_UNM, closure))
      {
        PVObjectPtr a(o);
        Push(a);
        return CallMetaMethod(closure, 1, trg);
      }
      break;
    }
    default: break;
  }
  RaiseError("attempt to negate a %s", GetTypeName(o));
  return false;
}

bool PVVM::ToString(const PVObject &o, PVObjectPtr &res)
{
  char buf[64];
  switch (o._type)
  {
    case OT_STRING: res = o; return true;
    case OT_NULL: res = PVObjectPtr(NewString("null")); return true;
    case OT_BOOL: res = PVObjectPtr(NewString(o._unVal.nInteger ? "true" : "false")); return true;
    case OT_INTEGER:
    {
      int64_t len = std::to_chars(buf, buf + sizeof(buf), o._unVal.nInteger).ptr - buf;
      res = PVObjectPtr(NewString(buf, len));
      return true;
    }
    case OT_FLOAT:
      // %g keeps six significant digits: 1234567.0 prints as 1.23457e+06.
      snprintf(buf, sizeof(buf), "%g", double(o._unVal.fFloat));
      res = PVObjectPtr(NewString(buf));
      return true;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
    {
      PVObjectPtr closure;
      if (GetMetaMethodOf(o, MT_TOSTRING, closure))
      {
        PVObjectPtr a(o), r;
        Push(a);
        if (!CallMetaMethod(closure, 1, r))
          return false;
        // A _tostring result that is not a string is dropped in favour of the generic form below.
        if (r._type == OT_STRING)
        {
          res = r;
          return true;
        }
      }
      break;
    }
    default: break;
  }
  // The generic form prints the type name and the raw value as a pointer.
  snprintf(buf, sizeof(buf), "(%s : 0x%p)", GetTypeName(o), o._unVal.pUserPointer);
  res = PVObjectPtr(NewString(buf));
  return true;
}

bool PVVM::TypeOf(const PVObject &obj1, PVObjectPtr &dest)
{
  if (obj1._type == OT_TABLE || obj1._type == OT_USERDATA || obj1._type == OT_INSTANCE)
  {
    PVObjectPtr closure;
    if (GetMetaMethodOf(obj1, MT_TYPEOF, closure))
    {
      PVObjectPtr a(obj1);
      Push(a);
      return CallMetaMethod(closure, 1, dest);
    }
  }
  // The name comes from the tag alone, so closures, native closures and prototypes all give
  // "function".
  dest = PVObjectPtr(NewString(GetTypeName(obj1)));
  return true;
}

bool PVVM::IncrementSlot(int op, PVObjectPtr &target, const PVObject &self, const PVObject &key, const PVObject &incr,
  bool postfix, int64_t selfidx, bool noplusconcat)
{
  // Owning copies keep self, key and increment alive across the get, the arithmetic's metamethods
  // and the set.
  PVObjectPtr obj(self), k(key), inc(incr), tmp;
  if (!Get(obj, k, tmp, 0, selfidx))
    return false;
  // With noplusconcat a string slot is refused before Arith, which would otherwise concatenate on
  // '+'.
  if (noplusconcat && tmp._type == OT_STRING)
  {
    RaiseError("'+' cannot be applied to string");
    return false;
  }
  PVObjectPtr res;
  if (!Arith(op, res, tmp, inc))
    return false;
  if (!Set(obj, k, res, selfidx))
    return false;
  // Postfix yields the value read before the operation, prefix yields the result.
  target = postfix ? tmp : res;
  return true;
}

bool PVVM::PostIncrementLocal(int op, PVObjectPtr &target, PVObjectPtr &local, const PVObject &incr)
{
  // old holds the previous value alive, since assigning sum drops local's reference; on failure
  // local is untouched.
  PVObjectPtr sum, old(local);
  if (!Arith(op, sum, local, incr))
    return false;
  target = old;
  local = sum;
  return true;
}

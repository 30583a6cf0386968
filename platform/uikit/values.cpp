/*
 * Implements the kit value operations. A value keeps its type in t, its units in u, and a 64-bit
 * payload in d. The payload holds an integer's bits, a double's bits, or the address of a heap
 * u16string that the value owns. Every setter clears the old payload before storing a new one, so
 * a string is freed by valueClear or by the next setter.
 */
#include "platform/uikit/values.h"

namespace uikit
{
namespace
{
std::u16string *stringOf(const UiKitValue *v) { return reinterpret_cast<std::u16string *>(uintptr_t(v->d)); }
}  // namespace

uint32_t valueInit(UiKitValue *v)
{
  if (!v)
    return UIKIT_VALUE_BAD_PARAMETER;
  v->t = UIKIT_T_UNDEFINED;
  v->u = 0;
  v->d = 0;
  return UIKIT_VALUE_OK;
}

uint32_t valueClear(UiKitValue *v)
{
  if (!v)
    return UIKIT_VALUE_BAD_PARAMETER;
  // The value must have been prepared with valueInit, because a leftover string type makes d be
  // deleted. Other types only reset.
  if (v->t == UIKIT_T_STRING)
    delete stringOf(v);
  return valueInit(v);
}

uint32_t valueStringData(const UiKitValue *v, const char16_t **chars, uint32_t *length)
{
  if (!v || !chars)
    return UIKIT_VALUE_BAD_PARAMETER;
  if (v->t != UIKIT_T_STRING)
    return UIKIT_VALUE_INCOMPATIBLE_TYPE;
  const std::u16string *s = stringOf(v);
  *chars = s->c_str();
  if (length)
    *length = uint32_t(s->size());
  return UIKIT_VALUE_OK;
}

uint32_t valueStringDataSet(UiKitValue *v, const char16_t *chars, uint32_t length, uint32_t units)
{
  if (!v || (!chars && length))
    return UIKIT_VALUE_BAD_PARAMETER;
  // The copy is made before the old string is freed, so a value can be set from its own
  // characters. Null chars with a length of zero give an empty string.
  auto *s = new std::u16string(chars ? chars : u"", length);
  valueClear(v);
  v->t = UIKIT_T_STRING;
  v->u = units;
  v->d = uint64_t(reinterpret_cast<uintptr_t>(s));
  return UIKIT_VALUE_OK;
}

uint32_t valueIntData(const UiKitValue *v, int32_t *out)
{
  if (!v || !out)
    return UIKIT_VALUE_BAD_PARAMETER;
  if (v->t != UIKIT_T_INT && v->t != UIKIT_T_BOOL)
    return UIKIT_VALUE_INCOMPATIBLE_TYPE;
  *out = int32_t(uint32_t(v->d));
  return UIKIT_VALUE_OK;
}

uint32_t valueIntDataSet(UiKitValue *v, int32_t data, uint32_t type, uint32_t units)
{
  if (!v || (type != UIKIT_T_INT && type != UIKIT_T_BOOL))
    return UIKIT_VALUE_BAD_PARAMETER;
  valueClear(v);
  v->t = type;
  v->u = units;
  // A bool stores 1 for any nonzero data, so 5 becomes 1.
  v->d = type == UIKIT_T_BOOL ? uint64_t(data != 0) : uint64_t(uint32_t(data));
  return UIKIT_VALUE_OK;
}

uint32_t valueFloatData(const UiKitValue *v, double *out)
{
  if (!v || !out)
    return UIKIT_VALUE_BAD_PARAMETER;
  if (v->t != UIKIT_T_FLOAT)
    return UIKIT_VALUE_INCOMPATIBLE_TYPE;
  static_assert(sizeof(double) == sizeof(uint64_t));
  // The bits are copied, not converted.
  __builtin_memcpy(out, &v->d, sizeof(double));
  return UIKIT_VALUE_OK;
}

uint32_t valueFloatDataSet(UiKitValue *v, double data, uint32_t type, uint32_t units)
{
  if (!v || type != UIKIT_T_FLOAT)
    return UIKIT_VALUE_BAD_PARAMETER;
  valueClear(v);
  v->t = UIKIT_T_FLOAT;
  v->u = units;
  __builtin_memcpy(&v->d, &data, sizeof(double));
  return UIKIT_VALUE_OK;
}
}  // namespace uikit

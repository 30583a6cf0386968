// Kit values (UiKitValue): undefined, null, bool, integer, float or a UTF-16 string that the
// value owns until it is cleared.
#pragma once

#include "platform/uikit/uiKitApi.h"

#include <string>

namespace uikit
{
uint32_t valueInit(UiKitValue *v);
uint32_t valueClear(UiKitValue *v);
uint32_t valueStringData(const UiKitValue *v, const char16_t **chars, uint32_t *length);
uint32_t valueStringDataSet(UiKitValue *v, const char16_t *chars, uint32_t length, uint32_t units);
uint32_t valueIntData(const UiKitValue *v, int32_t *out);
uint32_t valueIntDataSet(UiKitValue *v, int32_t data, uint32_t type, uint32_t units);
uint32_t valueFloatData(const UiKitValue *v, double *out);
uint32_t valueFloatDataSet(UiKitValue *v, double data, uint32_t type, uint32_t units);
}  // namespace uikit

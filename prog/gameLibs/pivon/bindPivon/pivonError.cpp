/*
 * Builds PivonError messages from the VM's last error, from a caller's literal, or from a printf
 * format. Copied text lives in a shared_ptr<char[]>. adopt points both the engine message
 * (excDesc) and the VM text at that buffer, so copies of an error share one buffer and both
 * pointers stay valid while any copy lives.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"

#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
std::shared_ptr<char[]> copy_text(const char *s, size_t len)
{
  std::shared_ptr<char[]> p(new char[len + 1]);
  memcpy(p.get(), s, len);
  p[len] = 0;
  return p;
}
} // namespace

PivonError::PivonError() : OrvekException(SCRIPT_ERROR_CODE, "unknown error")
{
  pvText = excDesc;
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return;
  // pv_getlasterror pushes a value. The saved top is restored at the end, so nothing stays pushed,
  // whether or not the error text was a string.
  PVInteger top = pv_gettop(v);
  pv_getlasterror(v);
  const char *s = nullptr;
  PVInteger len = 0;
  if (pv_gettype(v, -1) == OT_STRING && pv_getstringandsize(v, -1, &s, &len) == PV_OK && s)
    adopt(copy_text(s, size_t(len)));
  pv_settop(v, top);
}

PivonError::PivonError(const char *text) : OrvekException(SCRIPT_ERROR_CODE, text), pvText(text) {}

// The message is first formatted into 512 bytes. Longer output is formatted again from the va_copy
// into an exact-size buffer. Example: 600 characters give n = 600, so 601 bytes are allocated. A
// negative n (format failure) keeps "unknown error".
PivonError PivonError::format(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(small, sizeof(small), fmt, ap);
  va_end(ap);
  PivonError e("unknown error");
  if (n >= 0 && size_t(n) < sizeof(small))
    e.adopt(copy_text(small, size_t(n)));
  else if (n >= 0)
  {
    std::shared_ptr<char[]> p(new char[size_t(n) + 1]);
    vsnprintf(p.get(), size_t(n) + 1, fmt, ap2);
    e.adopt(std::move(p));
  }
  va_end(ap2);
  return e;
}

// Copying owned keeps the shared buffer alive, so the copied raw pointers stay valid.
PivonError::PivonError(const PivonError &other) : OrvekException(other), pvText(other.pvText), owned(other.owned) {}

PivonError &PivonError::operator=(const PivonError &other)
{
  OrvekException::operator=(other);
  pvText = other.pvText;
  owned = other.owned;
  return *this;
}

void PivonError::adopt(std::shared_ptr<char[]> text)
{
  owned = std::move(text);
  excDesc = owned.get();
  pvText = owned.get();
}

PVInteger pivon_raise_error(HPIVONVM v, const PivonError &e)
{
  return pv_throwerror(v, e.vmText() ? e.vmText() : "unknown error");
}

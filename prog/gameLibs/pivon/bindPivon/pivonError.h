// The exception the host bindings throw for script failures.
//
// A PivonError is an engine exception with code 1, a message and the host call stack taken
// when it was made. Host code that makes the outermost call into the VM catches it; a
// PivonError thrown inside a native function of the bindings is turned into a script error
// with the same message at that native's boundary (see pivon_raise_error), so scripts can catch
// it with try/catch.
#pragma once

#include "prog/engine2/coreUtil/orvekException.h"
#include "script_vm/pvApi.h"

#include <memory>

class PivonError : public OrvekException
{
public:
  static constexpr int SCRIPT_ERROR_CODE = 1;

  // From the VM's last error: a copy of its text when it is a string, else "unknown error".
  // The VM's stack is left as it was (nothing stays pushed), so errors caught in a loop do not
  // grow it.
  PivonError();
  // From a text that outlives the error (a literal): the pointer is kept, not copied.
  explicit PivonError(const char *text);
  // printf-style message, copied into the error.
  static PivonError format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

  PivonError(const PivonError &other);
  PivonError &operator=(const PivonError &other);
  ~PivonError() override = default;

  const char *message() const { return excDesc; }
  // The text handed to the VM when the error becomes a script error.
  const char *vmText() const { return pvText; }

private:
  void adopt(std::shared_ptr<char[]> text);

  const char *pvText = nullptr;
  std::shared_ptr<char[]> owned; // the copied text, shared by copies of the error
};

// Makes the error the VM's last error (its message as a string) and answers -1, what a native
// function returns for an error.
PVInteger pivon_raise_error(HPIVONVM v, const PivonError &e);

// Runs the body of a native function; a PivonError that leaves it becomes a script error with
// the error's message (the VM turns any other C++ exception into a script error itself, with
// its frames and counters restored).
template <class Body>
inline PVInteger pivon_native_guard(HPIVONVM v, Body &&body)
{
  try
  {
    return body();
  }
  catch (const PivonError &e)
  {
    return pivon_raise_error(v, e);
  }
}

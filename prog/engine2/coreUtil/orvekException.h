#pragma once
// The engine exception: a code, a static message and the call stack at the throw.

class OrvekException
{
public:
  static constexpr int CALL_STACK_DEPTH = 32;

  int code;
  // Not copied: a literal or any text that outlives the exception.
  const char *excDesc;
  void *callStack[CALL_STACK_DEPTH];

  OrvekException(int code, const char *desc);
  virtual ~OrvekException() = default;
};

// The exception that carries a compile-time error (lexer, directives, compiler) out of a
// compilation. Errors unwind through C++ exceptions so that every destructor on the way runs
// and nothing allocated during the compilation leaks.
#pragma once

#include <cstddef>
#include <cstring>
#include <exception>

class PVCompileError : public std::exception
{
public:
  // Messages longer than the buffer are cut, as the compiler's error text is.
  static constexpr size_t MESSAGE_CAPACITY = 256;

  explicit PVCompileError(const char *message)
  {
    size_t n = message ? strnlen(message, MESSAGE_CAPACITY - 1) : 0;
    if (n)
      memcpy(text, message, n);
    text[n] = 0;
  }

  const char *what() const noexcept override { return text; }

private:
  char text[MESSAGE_CAPACITY];
};

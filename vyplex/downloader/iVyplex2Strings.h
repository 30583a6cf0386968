// A list of texts (project-relative paths) handed to the library's callers; the
// receiver frees it with release().
#pragma once

#include <cstdint>

class IVyplex2Strings
{
public:
  virtual void release() = 0;
  virtual uint32_t size() const = 0;
  // Null past the end.
  virtual const char *get(uint32_t index) const = 0;

protected:
  ~IVyplex2Strings() = default;
};

// One text handed to the library by its caller (or the other way round); the receiver
// frees it with release().
class IVyplex2String
{
public:
  virtual void release() = 0;
  virtual uint64_t size() const = 0;
  virtual const char *get() const = 0;

protected:
  ~IVyplex2String() = default;
};

// Texts and lists of texts that the updater library hands to its callers (session
// results, downloader events); the receiver frees each with release().
#pragma once

#include <cstdint>

class IVyplex2String
{
public:
  virtual void release() = 0;
  virtual int64_t size() const = 0;
  virtual const char *get() const = 0;

protected:
  ~IVyplex2String() = default;
};

class IVyplex2Strings
{
public:
  virtual void release() = 0;
  virtual uint32_t size() const = 0;
  // Null when index is not below size().
  virtual const char *get(uint32_t index) const = 0;

protected:
  ~IVyplex2Strings() = default;
};

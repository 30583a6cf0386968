// VydRtti: the small type query of actions, the action manager and poll messages.
#pragma once

#include <cstdint>

enum : int32_t
{
  kVydTypeDownload = 0,        // the download action family
  kVydTypeProgressMessage = 1, // a queued progress message
};

class VydRtti
{
public:
  // The object itself seen as the class the id names, or null.
  virtual void *queryType(int32_t) { return nullptr; }
  virtual ~VydRtti() = default;
};

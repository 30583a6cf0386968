// VydPathError: the first path a file operation failed on and the system's reason (errno;
// 0 when the refusal is the check's own, not the system's). It names the path of an access
// or disk error in the project's error text and the reason in the log.
#pragma once

#include "vyplex/base/vyPath.h"

struct VydPathError
{
  VyPath path;
  int error = 0;

  // Keeps the first failure only: the one that stopped the work.
  void note(const VyPath &failed, int reason)
  {
    if (path.empty())
    {
      path = failed;
      error = reason;
    }
  }
  bool empty() const { return path.empty(); }
  void clear()
  {
    path = VyPath();
    error = 0;
  }
};

/*
 * Compares manifest and file times, and tests a path against cleanup masks.
 */
#include "vyplex/downloader/vydFileMatch.h"

bool vyd_times_match(int64_t manifestTime, int64_t fileTime, bool tolerant)
{
  if (!tolerant || (manifestTime & 1) == 0)
    return manifestTime == fileTime;
  // Odd manifest 101 matches file 100 or 102; an even 100 matches only 100.
  return manifestTime - fileTime == 1 || fileTime - manifestTime == 1;
}

bool vyd_volume_time_tolerant(const VyPath &) { return false; }

bool vyd_path_matches_any(const VyPath &path, const std::set<std::string> &masks)
{
  for (const std::string &m : masks)
    if (path.matches(m) || path.nameMatches(m))
      return true;
  return false;
}

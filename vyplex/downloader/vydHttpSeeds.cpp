/*
 * Keeps each seed's URL in an append-only vector whose index is the seed's identity. `classes`
 * maps a weight to the indices it holds, `used` maps a weight to the indices handed out of it, and
 * `owners` records who took each index. Taking picks a random free index of one class, marks it
 * used and returns the seed's URL with project and version appended. Releasing matches such a URL
 * back to its seed by prefix. Each public method takes the lock once and calls a *Locked helper,
 * so takeSeed and demote can chain helpers under one lock.
 */
#include "vyplex/downloader/vydHttpSeeds.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyUrl.h"

#include <climits>
#include <cstdlib>

void VydHttpSeeds::add(const std::string &given, int32_t weight)
{
  // An empty URL is ignored.
  if (given.empty())
    return;
  std::string url = given;
  // The stored seed always carries a scheme, so the prefix matches in isHighband and releaseLocked
  // compare like with like.
  if (vy_url_scheme(url).empty())
    vy_url_set_scheme(url, "http");
  std::lock_guard<std::mutex> lock(mutex);
  uint32_t index = 0;
  bool found = false;
  for (uint32_t i = 0; i < seeds.size(); ++i)
    if (seeds[i] == url)
    {
      index = i;
      found = true;
      break;
    }
  // A URL already known keeps its index and leaves every class, then joins the new one, so
  // re-adding it changes its weight and never duplicates it.
  if (found)
  {
    for (auto &[w, set] : classes)
      set.erase(index);
  }
  else
  {
    index = uint32_t(seeds.size());
    seeds.push_back(url);
  }
  classes[weight].insert(index);
  // `highest` only grows; demote uses it to push a seed behind the others.
  if (weight > highest)
    highest = weight;
}

// A weight of 0 or below becomes 1, so an ordinary seed never lands among the highband (0) or
// forced (negative) seeds.
void VydHttpSeeds::addWeighted(const std::string &url, int32_t weight) { add(url, weight <= 0 ? 1 : weight); }

void VydHttpSeeds::addHighband(const std::string &url) { add(url, 0); }

// Returns a random index of the class that is not in use, or -1 when the class is unknown, empty
// or fully taken. Precondition: the lock is held.
int32_t VydHttpSeeds::pickFreeLocked(int32_t weight)
{
  auto cls = classes.find(weight);
  if (cls == classes.end())
    return -1;
  std::vector<uint32_t> candidates;
  auto inUse = used.find(weight);
  if (inUse == used.end())
    candidates.assign(cls->second.begin(), cls->second.end());
  else
  {
    // Short cut: every index of the class is already handed out.
    if (inUse->second.size() == cls->second.size())
      return -1;
    for (uint32_t i : cls->second)
      if (!inUse->second.count(i))
        candidates.push_back(i);
  }
  if (candidates.empty())
    return -1;
  return int32_t(candidates[size_t(std::rand()) % candidates.size()]);
}

int32_t VydHttpSeeds::pickFree(int32_t weight)
{
  std::lock_guard<std::mutex> lock(mutex);
  return pickFreeLocked(weight);
}

std::string VydHttpSeeds::takeOfWeightLocked(int32_t weight, const std::string &project, const std::string &version,
  Owner owner)
{
  // Nothing free in that class gives an empty URL, and nothing is marked.
  int32_t i = pickFreeLocked(weight);
  if (i < 0)
    return std::string();
  used[weight].insert(uint32_t(i));
  owners[uint32_t(i)] = owner;
  std::string url = seeds[size_t(i)];
  // The URL is the seed plus the project and version path parts; releaseLocked later finds the
  // seed again as the prefix of this URL.
  vy_url_append(url, project);
  vy_url_append(url, version);
  return url;
}

std::string VydHttpSeeds::takeOfWeight(int32_t weight, const std::string &project, const std::string &version,
  Owner owner)
{
  std::lock_guard<std::mutex> lock(mutex);
  return takeOfWeightLocked(weight, project, version, owner);
}

std::string VydHttpSeeds::takeHighband(const std::string &project, const std::string &version, Owner owner)
{
  return takeOfWeight(0, project, version, owner);
}

std::string VydHttpSeeds::takeSeed(const std::string &project, const std::string &version, Owner owner)
{
  std::lock_guard<std::mutex> lock(mutex);
  // `classes` is an ordered map, so the walk runs from the most negative weight upward: forced
  // seeds first, then weight 1, 2 and so on. Weight 0 is skipped, so highband seeds come only from
  // takeHighband.
  for (auto &[w, set] : classes)
  {
    if (w == 0)
      continue;
    std::string url = takeOfWeightLocked(w, project, version, owner);
    if (!url.empty())
      return url;
  }
  return std::string();
}

bool VydHttpSeeds::isPrefix(const std::string &seed, const std::string &url)
{
  return seed.size() <= url.size() && url.compare(0, seed.size(), seed) == 0;
}

bool VydHttpSeeds::isHighband(const std::string &url)
{
  std::lock_guard<std::mutex> lock(mutex);
  auto cls = classes.find(0);
  if (cls == classes.end())
    return false;
  for (uint32_t i : cls->second)
    if (isPrefix(seeds[i], url))
      return true;
  return false;
}

// Finds the first seed that is a prefix of the URL and frees it if it was in use. The owner entry
// is dropped only then. The seed's index is returned even when it was not taken, and -1 when no
// seed matches.
int32_t VydHttpSeeds::releaseLocked(const std::string &url)
{
  int32_t index = -1;
  for (uint32_t i = 0; i < seeds.size(); ++i)
    if (isPrefix(seeds[i], url))
    {
      index = int32_t(i);
      break;
    }
  if (index < 0)
    return -1;
  for (auto &[w, set] : used)
    if (set.erase(uint32_t(index)))
    {
      owners.erase(uint32_t(index));
      break;
    }
  return index;
}

int32_t VydHttpSeeds::release(const std::string &url)
{
  std::lock_guard<std::mutex> lock(mutex);
  return releaseLocked(url);
}

void VydHttpSeeds::demote(const std::string &url)
{
  std::lock_guard<std::mutex> lock(mutex);
  int32_t i = releaseLocked(url);
  if (i < 0)
  {
    vy_log("Unknown HTTP seed %s", url.c_str());
    return;
  }
  // Finds the seed's class. A highband seed keeps its class; any other moves to its weight plus
  // `highest`. For example, weight 2 with highest 5 goes to 7, behind every seed added with a
  // weight up to 5.
  for (auto &[w, set] : classes)
  {
    if (!set.count(uint32_t(i)))
      continue;
    if (w == 0)
    {
      vy_log("Error: try to reall highband seed %s", url.c_str());
      return;
    }
    // Saturating: a seed pushed back again and again stays at the far end.
    int64_t target = int64_t(w) + highest;
    setWeightLocked(uint32_t(i), int32_t(target > INT32_MAX ? INT32_MAX : target));
    return;
  }
}

// Moves an index to another class; nothing happens when it is already there. An index in no class
// is simply inserted. A class left empty stays in the map, and pickFreeLocked returns -1 for it.
void VydHttpSeeds::setWeightLocked(uint32_t index, int32_t weight)
{
  for (auto &[w, set] : classes)
  {
    if (!set.count(index))
      continue;
    if (w == weight)
      return;
    set.erase(index);
    break;
  }
  classes[weight].insert(index);
}

void VydHttpSeeds::setWeight(uint32_t index, int32_t weight)
{
  std::lock_guard<std::mutex> lock(mutex);
  setWeightLocked(index, weight);
}

// Walks `owners` and erases with the iterator returned by erase, so the loop stays valid while it
// frees every index the owner holds from whichever class marked it used.
void VydHttpSeeds::releaseOwner(Owner owner)
{
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = owners.begin(); it != owners.end();)
  {
    if (it->second != owner)
    {
      ++it;
      continue;
    }
    for (auto &[w, set] : used)
      set.erase(it->first);
    it = owners.erase(it);
  }
}

std::vector<std::string> VydHttpSeeds::urls()
{
  std::lock_guard<std::mutex> lock(mutex);
  return seeds;
}

// Classes are searched in weight order; each index sits in one class, so the first hit is its
// weight.
int32_t VydHttpSeeds::weightOf(uint32_t index)
{
  std::lock_guard<std::mutex> lock(mutex);
  for (auto &[w, set] : classes)
    if (set.count(index))
      return w;
  return INT32_MIN;
}

bool VydHttpSeeds::inUse(uint32_t index)
{
  std::lock_guard<std::mutex> lock(mutex);
  for (auto &[w, set] : used)
    if (set.count(index))
      return true;
  return false;
}

int32_t VydHttpSeeds::highestWeight()
{
  std::lock_guard<std::mutex> lock(mutex);
  return highest;
}

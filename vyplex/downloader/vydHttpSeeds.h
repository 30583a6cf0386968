// VydHttpSeeds: the downloader's registry of HTTP web seeds, shared by all projects.
//
// Each seed (a base URL, identified by its index in the order of first addition) sits
// in one weight class: negative weights are forced seeds, tried first; weights of 1 or
// more are ordinary seeds, lower first; weight 0 holds highband seeds, handed out only
// on request. A seed handed out is marked in use until released, so no two torrents
// get the same seed at once. Every operation is atomic under the registry's lock: the
// launcher's threads add seeds, download threads take them and the session's network
// thread releases and demotes them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class VydHttpSeeds
{
public:
  // Who took a seed (a torrent); releaseOwner frees all of its seeds at once.
  using Owner = const void *;

  void add(const std::string &url, int32_t weight);
  void addWeighted(const std::string &url, int32_t weight);
  void addHighband(const std::string &url);

  std::string takeSeed(const std::string &project, const std::string &version, Owner owner = nullptr);
  std::string takeHighband(const std::string &project, const std::string &version, Owner owner = nullptr);
  std::string takeOfWeight(int32_t weight, const std::string &project, const std::string &version,
    Owner owner = nullptr);
  int32_t pickFree(int32_t weight);
  bool isHighband(const std::string &url);
  int32_t release(const std::string &url);
  void demote(const std::string &url);
  void setWeight(uint32_t index, int32_t weight);
  // Releases every seed the owner still holds (a torrent being removed).
  void releaseOwner(Owner owner);

  // Read-back for diagnostics and tests.
  std::vector<std::string> urls();
  int32_t weightOf(uint32_t index); // INT32_MIN when in no class
  bool inUse(uint32_t index);
  int32_t highestWeight();

private:
  std::string takeOfWeightLocked(int32_t weight, const std::string &project, const std::string &version, Owner owner);
  int32_t pickFreeLocked(int32_t weight);
  int32_t releaseLocked(const std::string &url);
  void setWeightLocked(uint32_t index, int32_t weight);
  static bool isPrefix(const std::string &seed, const std::string &url);

  std::mutex mutex;
  std::vector<std::string> seeds;
  std::map<int32_t, std::set<uint32_t>> classes;
  std::map<int32_t, std::set<uint32_t>> used;
  std::map<uint32_t, Owner> owners;
  int32_t highest = 0;
};

// VydStorage: the shared-file database. It records, under the user's home folder, every
// folder a project is installed in, and indexes the files of those installations by
// content digest so that a download can copy a file from another installation.
#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/base/vyPath.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

class VydStorage
{
public:
  struct Place
  {
    std::string folder;
    std::string path;
    int64_t mtime = 0;
  };
  struct PlaceLess
  {
    bool operator()(const Place &a, const Place &b) const;
  };

  class ProjectLoader final : public VyBetterThread
  {
  public:
    explicit ProjectLoader(VydStorage *storage);
    ~ProjectLoader() override;
    void push(const std::string &name);

  protected:
    void run() override;

  private:
    VydStorage *storage;
    VyMutex mutex;
    std::deque<std::string> names;
    VyEvent wake;
  };

  // home: the user's home folder (the database lives below it).
  explicit VydStorage(const VyPath &home);
  ~VydStorage();

  void queueProject(const std::string &name);
  void registerFolder(const VyPath &folder, const std::string &name);
  // Answers of findFile already given in one pass over a project's files, by digest and
  // size: a game whose files share a digest (empty or identical files) asks for each
  // digest once, not once per file.
  using FoundFiles = std::unordered_map<std::string, VyPath>;
  // A file of another installation (a folder other than ownFolder) with the digest, of
  // that size and with its recorded time; empty when there is none. With `found`, an
  // answer given before in the same pass is given again without a look.
  VyPath findFile(const std::string &digest, const VyPath &ownFolder, int64_t size, FoundFiles *found = nullptr);
  void stop();
  void loadProject(const std::string &name, VyEvent *stop);

  const VyPath &rootFolder() const { return root; }
  // Number of places in the index (diagnostics and tests).
  size_t placeCount();

private:
  // Holds `mutex` for a reader (findFile, placeCount), counted in `waitingReaders` while it
  // waits for it.
  class ReaderLock
  {
  public:
    explicit ReaderLock(VydStorage &storage);
    ~ReaderLock();
    ReaderLock(const ReaderLock &) = delete;
    ReaderLock &operator=(const ReaderLock &) = delete;

  private:
    VyMutex &mutex;
  };

  VyPath findPlace(const std::string &digest, const VyPath &ownFolder, int64_t size);

  VyPath root;
  std::map<std::string, std::set<Place, PlaceLess>> index;
  // Number of places in the index (kept as they are added: a count over the index would
  // hold the lock for as long as a million places take).
  size_t places = 0;
  VyMutex mutex;
  // Readers waiting for `mutex`: a registration lets them in between two of its batches
  // instead of taking the lock straight back (a lock is no queue), so a download asking
  // for a copy of each of its files goes on while a large manifest is registered.
  std::atomic<int> waitingReaders{0};
  std::unique_ptr<ProjectLoader> loader;
};

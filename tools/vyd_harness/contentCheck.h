// The content half of --check: the downloader's check compares sizes and times; this
// reads every file it passed and compares its SHA-1 with the manifest's, so a file
// with a few bytes changed in place is found too. Works in steps, so that the caller
// keeps answering signals and printing progress between them.
#pragma once

#include "vyplex/downloader/vypManifest.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

class ContentCheck
{
public:
  // Every file of the manifest outside the content packs, less those already known
  // to be broken.
  ContentCheck(const VypManifest &manifest, const VyPath &folder, const std::set<std::string> &skip);
  ~ContentCheck();
  ContentCheck(const ContentCheck &) = delete;
  ContentCheck &operator=(const ContentCheck &) = delete;

  // Reads up to `budget` bytes; true while there is more to do.
  bool step(uint64_t budget);
  // Files whose content, size or readability differs from the manifest, with the reason.
  const std::vector<std::pair<std::string, std::string>> &broken() const { return broken_; }
  uint64_t bytesDone() const { return done_; }
  uint64_t bytesTotal() const { return total_; }

private:
  void finishFile(bool readOk, const std::string &reason);

  struct Item
  {
    std::string path;
    VyPath full;
    std::string hash;
    int64_t size;
  };
  std::vector<Item> items_;
  size_t next_ = 0;
  int fd_ = -1;
  int64_t read_ = 0;
  uint64_t done_ = 0, total_ = 0;
  EVP_MD_CTX *ctx_ = nullptr;
  std::vector<unsigned char> buffer_;
  std::vector<std::pair<std::string, std::string>> broken_;
};

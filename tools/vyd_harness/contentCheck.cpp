/*
 * Verifies files against their SHA-1 in bounded steps. The constructor lists the files to look at.
 * step opens each in turn and feeds at most its byte budget into the digest. finishFile closes the
 * file, compares the digest or records why it failed, and moves to the next item. fd_, read_ and
 * ctx_ carry one open file across step calls.
 */
#include "tools/vyd_harness/contentCheck.h"

#include "vyplex/base/vyFileSystem.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

ContentCheck::ContentCheck(const VypManifest &manifest, const VyPath &folder, const std::set<std::string> &skip)
{
  for (const auto &e : manifest.files)
  {
    // Files inside packs, files without a hash and files in `skip` are neither checked nor counted
    // in total_.
    if (e.inPack || e.hash.empty() || skip.count(e.path.str()))
      continue;
    items_.push_back({e.path.str(), folder.join(e.path.str()), e.hash, e.size});
    total_ += uint64_t(e.size);
  }
  ctx_ = EVP_MD_CTX_new();
  buffer_.resize(1 << 20);
}

ContentCheck::~ContentCheck()
{
  if (fd_ >= 0)
    close(fd_);
  EVP_MD_CTX_free(ctx_);
}

void ContentCheck::finishFile(bool readOk, const std::string &reason)
{
  Item &item = items_[next_];
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  // What was not read of this file still counts as looked at.
  done_ += uint64_t(std::max<int64_t>(0, item.size - read_));
  if (readOk)
  {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i)
    {
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      hex += two;
    }
    // The hex is lowercase and is compared character by character with item.hash.
    if (hex != item.hash)
      broken_.emplace_back(item.path, "content differs");
  }
  else
    broken_.emplace_back(item.path, reason);
  ++next_;
  read_ = 0;
}

bool ContentCheck::step(uint64_t budget)
{
  while (next_ < items_.size() && budget > 0)
  {
    Item &item = items_[next_];
    if (fd_ < 0)
    {
      // A FIFO or device in a file's place is never waited on or read.
      const int opened = vy_open_regular(item.full, O_RDONLY | O_NOFOLLOW);
      if (opened < 0)
      {
        finishFile(false, opened == -ENOENT            ? "missing"
                          : opened == kVyNotRegularFile ? "not a regular file"
                                                        : std::string("cannot read: ") + std::strerror(-opened));
        continue;
      }
      fd_ = opened;
      EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr);
    }
    // Opening a file, or finishing a missing one, uses no budget, so one step may finish many
    // missing files. A read never asks for more than the remaining budget or the 1 MiB buffer.
    const size_t want = size_t(std::min<uint64_t>(budget, buffer_.size()));
    const ssize_t n = read(fd_, buffer_.data(), want);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      finishFile(false, std::string("cannot read: ") + std::strerror(errno));
      continue;
    }
    if (n == 0)
    {
      if (read_ != item.size)
        finishFile(false, "size " + std::to_string(read_) + " instead of " + std::to_string(item.size));
      else
        finishFile(true, "");
      continue;
    }
    EVP_DigestUpdate(ctx_, buffer_.data(), size_t(n));
    // Only bytes up to the declared size count toward done_.
    done_ += uint64_t(std::min<int64_t>(n, std::max<int64_t>(0, item.size - read_)));
    read_ += n;
    budget -= uint64_t(n);
    if (read_ > item.size)
      finishFile(false, "longer than " + std::to_string(item.size) + " bytes");
  }
  return next_ < items_.size();
}

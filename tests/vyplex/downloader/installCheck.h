// The check of an installed game against its manifest, shared by the downloader's tests and the
// launcher's game-project tests: every file the manifest lists is on disk with the SHA-1 it lists.
#pragma once

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/vypManifest.h"

#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

// "" when the install matches the manifest; otherwise the first difference ("missing <path>",
// "not a regular file <path>", "differs <path>") or "manifest unreadable".
inline std::string verify_install(const VyPath &install, const VyPath &manifest)
{
  VypManifest m;
  if (!VypManifest::load(manifest, m, 0))
    return "manifest unreadable";
  for (const auto &e : m.files)
  {
    std::vector<uint8_t> data;
    // A FIFO or device left where the file belongs is a difference, never waited on or read.
    const VyReadResult read = vy_read_regular_file(install.join(e.path.str()), uint64_t(1) << 40, data);
    if (read == VyReadResult::notRegular)
      return "not a regular file " + e.path.str();
    if (read != VyReadResult::ok)
      return "missing " + e.path.str();
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data.data(), data.size(), digest);
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i)
      std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (e.hash != hex)
      return "differs " + e.path.str();
  }
  return "";
}

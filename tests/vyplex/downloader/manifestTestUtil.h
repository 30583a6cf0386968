// Small helpers of the manifest tests: fixture files described in one line, and building a
// fixture's manifest (tests/support/manifestFixture.h) and parsing it back into a record.
#pragma once

#include "tests/support/manifestFixture.h"
#include "vyplex/downloader/vypManifest.h"

#include <string>
#include <vector>

inline std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline VydFixtureFile fixture_file(const std::string &path, int64_t size, std::vector<std::string> tags = {})
{
  VydFixtureFile f;
  f.path = path;
  f.size = size;
  f.tags = std::move(tags);
  return f;
}

// Builds the manifest of a fixture and parses it.
inline bool parse_fixture(const VydFixture &fx, VypManifest &rec, uint32_t flags = 0, VydFixtureOutput *out = nullptr)
{
  VydFixtureOutput local;
  VydFixtureOutput &o = out ? *out : local;
  if (!vyd_fixture_build(fx, o))
    return false;
  return VypManifest::parse(bytes_of(o.manifest), rec, flags);
}

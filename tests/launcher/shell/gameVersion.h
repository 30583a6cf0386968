// One version of a small test game published as a web seed folder and a manifest: its files
// with their contents, so that a test can check a game folder against it.
#pragma once

#include "manifestFixture.h"
#include "tests/launcher/shell/shellTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace launchertest
{
struct GameVersion
{
  std::string version;
  std::map<std::string, std::string> files; // path -> content
  std::string manifest;
  int64_t bytes = 0;
};

// Writes the version `fx` below `root`: its files under "seed/<project>/<version>/<name>" (the
// web seed's folder), its manifest as "demo-<version>.vyp". False when that failed.
inline bool publish_version(const std::filesystem::path &root, const VydFixture &fx, GameVersion &out)
{
  out.version = fx.version;
  const std::filesystem::path folder = root / "seed" / fx.project / fx.version / fx.name;
  VydFixtureOutput built;
  if (!vyd_fixture_write(fx, VyPath(folder.string()), VyPath((root / ("demo-" + fx.version + ".vyp")).string()), &built))
    return false;
  out.manifest = built.manifest;
  for (const VydFixtureFile &f : fx.files)
  {
    out.files[f.path] = shelltest::read_file(folder / f.path);
    out.bytes += int64_t(out.files[f.path].size());
  }
  return true;
}

// The game folder holds the files of the version with their contents.
inline void expect_game(const std::filesystem::path &game, const GameVersion &v)
{
  for (const auto &[path, content] : v.files)
    EXPECT_TRUE(shelltest::read_file(game / path) == content) << path << " differs from version " << v.version;
}
} // namespace launchertest

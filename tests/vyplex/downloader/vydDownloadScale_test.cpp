// A game of real size (tens of thousands of small files) installed end to end from a
// loopback web seed. Every step of the download is linear or n log n in the number of
// files; one step that walks all files for each completed file makes this install take
// hours instead of seconds, so the generous time limit below catches it.
#include "downloadTestUtil.h"
#include "vyplex/base/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(VydDownloadScale, AGameOfTwentyThousandSmallFilesInstallsInLinearTime)
{
  constexpr int kFiles = 20000;
  VydFixture fx;
  fx.project = "game";
  fx.version = "1.0";
  fx.name = "game";
  // Many files share a piece: each piece completes a few hundred files at once.
  fx.pieceLength = 256 * 1024;
  fx.files.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i)
    fx.files.push_back(fixture_file("data/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".bin", 40 + i % 97));
  PublishedGame game(fx);
  OwnedLoader loader = owned_local_loader(game.tmp.path("home"));
  loader->addHttpSeed(game.server->url("/").c_str(), 1);
  RecordingCallback cb;
  LogCapture log;
  auto *project = loader->openProject("game", game.install.c_str(), &cb);
  ASSERT_NE(project, nullptr);
  project->download();
  // Seconds on a loaded two-core machine with sanitizers; the quadratic path needs hours.
  const bool done = poll_until(project, cb, [](const std::vector<std::string> &lines) {
    return has_line(lines, "downloaddone") || has_line(lines, "terminated") ||
           std::any_of(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("error ", 0) == 0; });
  }, 240000);
  project->stop();
  ASSERT_TRUE(poll_until(project, cb, [](const std::vector<std::string> &lines) { return has_line(lines, "terminated"); }));
  const auto lines = cb.lines();
  ASSERT_TRUE(done && has_line(lines, "downloaddone")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_line(lines, "files " + std::to_string(kFiles)));
  // The pack of the files outside packs is found done once, from the completed files.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pack -"), 1);
  EXPECT_TRUE(log.contains("Pack - complete"));
  EXPECT_EQ(game.verify(), "");
}

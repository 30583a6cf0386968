// What the tests of the file actions (check, purify, uninstall, update, compare, housekeeping)
// share: a callback that also keeps the file lists the actions hand over and can stop the project
// from a progress report, a game folder in a scratch root beside a folder no action may touch,
// waits for an action's end, and an action stopped at its first progress report.
#pragma once

#include "manifestTestUtil.h"
#include "projectTestUtil.h"
#include "vyplex/downloader/vydSideFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

// Records the lists the actions hand over and can stop the project from a progress
// report (the action then sees its stop event at its next check).
class ListCallback : public RecordingCallback
{
public:
  ListCallback() : RecordingCallback(false) {}

  void onBrokenFiles(IVyplex2Strings *files) override
  {
    store(broken, files);
    RecordingCallback::onBrokenFiles(files);
  }
  void onFileList(IVyplex2Strings *files) override
  {
    nullList = files == nullptr;
    store(list, files);
    RecordingCallback::onFileList(files);
  }
  void onProgress(float percent) override
  {
    RecordingCallback::onProgress(percent);
    if (percent > 0 && percent < 100 && stopAtProgress.exchange(false) && project)
      project->stop();
  }

  std::vector<std::string> broken, list;
  std::atomic<bool> nullList{false};
  std::atomic<bool> stopAtProgress{false};
  VydProject *project = nullptr;

private:
  static void store(std::vector<std::string> &to, IVyplex2Strings *files)
  {
    to.clear();
    for (uint32_t i = 0; files && i < files->size(); ++i)
      to.push_back(files->get(i));
    std::sort(to.begin(), to.end());
  }
};

// A game folder "game" (project "game") inside a temporary root, with a sibling folder
// "outside" that no action may touch.
struct GameFolder
{
  explicit GameFolder(const std::string &gameName = "game") : name(gameName)
  {
    tmp.folder(name);
    tmp.file("outside/keep.txt", "outside");
  }

  VyPath folder() const { return tmp.path(name); }
  std::string rel(const std::string &r) const { return name + "/" + r; }
  bool has(const std::string &r) const { return tmp.exists(rel(r)); }
  std::string read(const std::string &r) const { return tmp.read(rel(r)); }
  void file(const std::string &r, const std::string &content = "x") const { tmp.file(rel(r), content); }
  void link(const std::string &r, const std::string &target) const
  {
    std::filesystem::create_directories(std::filesystem::path(tmp.str(rel(r))).parent_path());
    std::filesystem::create_symlink(target, tmp.str(rel(r)));
  }

  // Writes the fixture's files and its manifest (or, with manifestOnly, the manifest
  // alone) under the given manifest name.
  VydFixtureOutput install(const VydFixture &fx, const std::string &manifestName = "game.vyp",
    bool manifestOnly = false) const
  {
    VydFixtureOutput out;
    if (manifestOnly)
    {
      EXPECT_TRUE(vyd_fixture_build(fx, out));
      tmp.file(rel(manifestName), out.manifest);
    }
    else
      EXPECT_TRUE(vyd_fixture_write(fx, folder(), folder().join(manifestName), &out));
    return out;
  }

  TempFolder tmp;
  std::string name;
};

// Waits until the project's start-up emptying of ".obsolete" is over, so that a test
// can look at what an action moved there.
inline bool wait_obsolete_cleared(VydProject &project)
{
  return project.clearObsolete->waitStopped(kHangGuardMs);
}

// Waits until the running action reported its end (or the hang guard ran out).
inline bool wait_for_end(RecordingCallback &cb)
{
  return wait_until([&] {
    for (const std::string &l : cb.lines())
      if (l == "checkdone" || l.rfind("broken ", 0) == 0 || l == "purifydone" || l == "uninstalldone" ||
          l.rfind("filelist", 0) == 0 || l == "terminated" || l.rfind("error ", 0) == 0)
        return true;
    return false;
  });
}

// Runs the action on the game with a callback that stops the project at its first progress
// report below 100 %, waits for its end and answers the lines the callback recorded.
inline std::vector<std::string> lines_of_stopped_action(const GameFolder &g, const std::function<void(VydProject &)> &action)
{
  ListCallback cb;
  VydProject project(nullptr, "game", g.folder(), &cb);
  cb.project = &project;
  cb.stopAtProgress = true;
  action(project);
  EXPECT_TRUE(wait_for_end(cb));
  return cb.lines();
}

inline bool contains(const std::vector<std::string> &lines, const std::string &line)
{
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline VydFixtureFile timed_file(const std::string &path, const std::string &data, int64_t mtime,
  std::vector<std::string> tags = {})
{
  VydFixtureFile f;
  f.path = path;
  f.data = data;
  f.mtime = mtime;
  f.tags = std::move(tags);
  return f;
}

// An archive of the game with `members`, tagged "bin" (its members unpacked beside it);
// `mtime` its time in the manifest (0: none).
inline VydFixtureFile zip_file(const std::string &path, std::vector<VydFixtureMember> members, int64_t mtime = 0)
{
  VydFixtureFile f;
  f.path = path;
  f.mtime = mtime;
  f.tags = {"bin"};
  f.zip = std::move(members);
  return f;
}

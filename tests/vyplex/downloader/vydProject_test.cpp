/*
 * Checks the plain project, which calls the launcher callback at once from whatever thread
 * reports. State and error setters report only real changes; the manifest next to the project is
 * loaded through a record that is reused while the file is unchanged; file selection follows
 * enabled tags and packs, which come from request files in a folder or from the manifest itself.
 * VydFileStamp's rules for when size and times alone can be trusted are tested on their own.
 */
#include "manifestTestUtil.h"
#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/vyFileSystem.h"

#include <gtest/gtest.h>

TEST(VydProject, StatesAndErrorsReportOnlyChanges)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydProject project(nullptr, "game", tmp.path(), &cb);
  struct Step
  {
    std::function<void()> act;
    std::vector<std::string> reported;
    int32_t state, error;
  };
  // Each status line gives the new state and then the previous one, as "status 6 4" for a move
  // from 4 to 6; setState with true reports even an unchanged state, and onTerminated reports
  // "status 0 0" though the state is already 0.
  const std::vector<Step> steps = {
    {[&] { project.setState(4, false); }, {"status 4 0"}, 4, -1},
    {[&] { project.setState(4, false); }, {}, 4, -1},
    {[&] { project.setState(4, true); }, {"status 4 4"}, 4, -1},
    {[&] { project.setError(5); }, {"error 5"}, 4, 5},
    {[&] { project.setError(5); }, {}, 4, 5},
    {[&] { EXPECT_TRUE(project.pause()); }, {}, 4, 5},
    {[&] { project.setState(6, false); }, {"status 6 4"}, 6, 5},
    {[&] { EXPECT_FALSE(project.pause()); }, {}, 6, 5},
    {[&] { project.reset(); }, {}, 6, -1},
    {[&] { project.resetStateAndError(); }, {"status 0 6"}, 0, -1},
    {[&] { project.resetStateAndError(); }, {}, 0, -1},
    {[&] { project.onTerminated(); }, {"terminated", "status 0 0"}, 0, -1},
  };
  cb.clear();
  for (size_t i = 0; i < steps.size(); ++i)
  {
    steps[i].act();
    EXPECT_EQ(cb.lines(), steps[i].reported) << "step " << i;
    EXPECT_EQ(project.getState(), steps[i].state) << "step " << i;
    EXPECT_EQ(project.getError(), steps[i].error) << "step " << i;
    cb.clear();
  }
  EXPECT_TRUE(project.resume());
  EXPECT_FALSE(project.isPaused());
}

TEST(VydProject, PlainProjectForwardsAndReleasesLists)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydProject project(nullptr, "game", tmp.path(), &cb);
  cb.clear();
  project.onCheckDone(nullptr);
  project.onCheckDone(new VydStrings({"a"}));
  project.onFilesToDownload(nullptr);
  project.onFilesToDownload(new VydStrings({"a", "b"}));
  project.onFileList(nullptr);
  // The null check list reports plain completion, the one-entry list "broken 1", the null download
  // list nothing, and the null file list "filelist 0".
  EXPECT_EQ(cb.lines(), (std::vector<std::string>{"checkdone", "broken 1", "files 2", "filelist 0"}));
}

TEST(VydProject, ManifestNameIsAppendedAndTheRecordIsReusedUntilTheFileChanges)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydProject dotted(nullptr, "a.b", tmp.path(), &cb);
  // The dot in the name is not taken for an extension: ".vyp" is still appended, giving a.b.vyp.
  EXPECT_EQ(std::string(dotted.getVypPath()), tmp.str("a.b.vyp"));

  VydFixture fx;
  fx.files = {fixture_file("x", 3)};
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path(), tmp.path("a.b.vyp")));
  // Each version of the file gets its own modification time, so the reload below sees a change in
  // time as well as in size.
  vy_set_file_mtime(tmp.path("a.b.vyp"), 1000);
  LogCapture log;
  ASSERT_TRUE(dotted.loadManifest(false));
  dotted.manifest.files[0].state = 3;
  // The file is unchanged, so the held record is reused and the edited state 3 survives.
  ASSERT_TRUE(dotted.loadManifest(false));
  EXPECT_EQ(dotted.manifest.files[0].state, 3);
  EXPECT_TRUE(log.contains("Using previously loaded " + tmp.str("a.b.vyp")));
  ASSERT_TRUE(dotted.loadManifest(true));
  // Loading with true returns the edited file state to 0.
  EXPECT_EQ(dotted.manifest.files[0].state, 0);

  fx.files.push_back(fixture_file("y", 4));
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path(), tmp.path("a.b.vyp")));
  vy_set_file_mtime(tmp.path("a.b.vyp"), 2000);
  ASSERT_TRUE(dotted.loadManifest(false));
  EXPECT_EQ(dotted.manifest.files.size(), 2u);

  IVyplex2Vyp *status = dotted.getVypStatus();
  ASSERT_NE(status, nullptr);
  // The status object counts the two entries of the reloaded manifest and is released by the
  // caller; without a manifest none is returned.
  EXPECT_EQ(status->size(), 2u);
  status->release();
  VydProject missing(nullptr, "none", tmp.path(), &cb);
  EXPECT_EQ(missing.getVypStatus(), nullptr);
}

TEST(VydProject, AManifestRewrittenToTheSameSizeInTheSameSecondIsLoadedAgain)
{
  // An update writes the new manifest over the old one: the same size, and within the
  // second of the old one's time. The record of the old one must not be taken for it.
  TempFolder tmp;
  RecordingCallback cb(false);
  VydProject project(nullptr, "game", tmp.path(), &cb);
  VydFixture fx;
  fx.files = {fixture_file("x", 3)};
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("v1"), tmp.path("game.vyp")));
  // Size and time of the first version, forced onto the second so that only the content tells them
  // apart.
  const int64_t size = vy_file_size(tmp.path("game.vyp"));
  const int64_t mtime = vy_file_mtime(tmp.path("game.vyp"));
  ASSERT_TRUE(project.loadManifest(true));
  EXPECT_EQ(project.manifest.version, "1.0");

  fx.version = "2.0";
  fx.files = {fixture_file("y", 4)};
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("v2"), tmp.path("game.vyp")));
  ASSERT_EQ(vy_file_size(tmp.path("game.vyp")), size);
  ASSERT_TRUE(vy_set_file_mtime(tmp.path("game.vyp"), mtime));
  LogCapture log;
  // Size and time match, yet the new content is loaded: reuse must not rest on those two alone.
  ASSERT_TRUE(project.loadManifest(true));
  EXPECT_EQ(project.manifest.version, "2.0");
  ASSERT_EQ(project.manifest.files.size(), 1u);
  EXPECT_EQ(project.manifest.files[0].path.str(), "y");
  EXPECT_FALSE(log.contains("Using previously loaded " + tmp.str("game.vyp")));

  // The same content read again is the record already held.
  ASSERT_TRUE(project.loadManifest(true));
  // The unchanged content is recognised and the held record is taken.
  EXPECT_TRUE(log.contains("Using previously loaded " + tmp.str("game.vyp")));
  EXPECT_EQ(project.manifest.version, "2.0");
}

TEST(VydFileStamp, TrustedAloneOnlyOnceTheLastChangeIsClearlyOver)
{
  struct Case
  {
    int64_t changeSecond, takenAt;
    bool settled;
  } cases[] = {{100, 100, false}, {100, 101, false}, {100, 102, true}, {100, 99, false}, {0, 5, true}};
  for (const Case &c : cases)
  {
    VydFileStamp s;
    s.size = 10;
    s.changeNs = c.changeSecond * 1000000000 + 999999999;
    s.takenAt = c.takenAt;
    EXPECT_EQ(s.settled(), c.settled) << c.changeSecond << " " << c.takenAt;
  }
  VydFileStamp missing;
  missing.takenAt = 1000;
  // A stamp whose size stays at its default, as for a missing file, is never settled however late
  // it was taken.
  EXPECT_FALSE(missing.settled());

  TempFolder tmp;
  ASSERT_TRUE(vy_write_string_file(tmp.path("f"), "abc"));
  const VydFileStamp a = VydFileStamp::of(tmp.path("f"));
  EXPECT_EQ(a.size, 3);
  EXPECT_TRUE(a.sameFile(VydFileStamp::of(tmp.path("f"))));
  // Another file put in its place differs by inode whatever its times.
  ASSERT_TRUE(vy_write_string_file(tmp.path("g"), "xyz"));
  ASSERT_TRUE(vy_set_file_mtime(tmp.path("g"), a.mtime));
  ASSERT_EQ(rename(tmp.str("g").c_str(), tmp.str("f").c_str()), 0);
  EXPECT_FALSE(a.sameFile(VydFileStamp::of(tmp.path("f"))));
  // A missing file stamps with size -1.
  EXPECT_EQ(VydFileStamp::of(tmp.path("missing")).size, -1);
}

TEST(VydProject, FileSelectionByPacksAndTags)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydProject project(nullptr, "game", tmp.path(), &cb);
  VypManifest::Entry plain, tagged, packed;
  tagged.tags = {"HiRes"};
  packed.tags = {"pack_HD"};
  packed.inPack = true;
  struct Case
  {
    bool strict;
    std::vector<std::string> tags;
    bool plain, tagged, packed;
  };
  // Tags match whatever their letter case. Without strict, untagged and ordinary tagged entries
  // are selected and a pack entry only when its pack tag is enabled; strict selects only entries
  // carrying an enabled tag, so the untagged one drops out.
  for (const Case &c : {Case{false, {}, true, true, false}, Case{true, {}, false, false, false},
         Case{true, {"hires"}, false, true, false}, Case{false, {"PACK_hd"}, true, true, true},
         Case{true, {"pack_hd"}, false, false, true}})
  {
    project.strictTags = c.strict;
    project.enabledTags = VypManifest::TagSet(c.tags.begin(), c.tags.end());
    EXPECT_EQ(project.isFileSelected(plain), c.plain);
    EXPECT_EQ(project.isFileSelected(tagged), c.tagged);
    EXPECT_EQ(project.isFileSelected(packed), c.packed);
  }
}

TEST(VydProject, PackRequestsAndEnableAll)
{
  TempFolder tmp;
  RecordingCallback cb(false);
  VydFixture fx;
  fx.files = {fixture_file("a", 1, {"pack_hd"}), fixture_file("b", 1, {"pack_Voice"})};
  ASSERT_TRUE(vyd_fixture_write(fx, tmp.path("g"), tmp.path("g/game.vyp")));
  tmp.file("requests/hd.rq2", "");
  tmp.file("requests/extra.rq2", "");
  tmp.file("requests/other.txt", "");
  VydProject project(nullptr, "game", tmp.path("g"), &cb);
  LogCapture log;
  project.enableTag("solo");
  project.setPackRequestsFolder(tmp.str("requests").c_str());
  // Only the .rq2 files count, each naming a pack by its stem; the tags become those names with
  // "pack_" in front, and "solo" enabled above is gone.
  EXPECT_EQ(project.enabledPacks, (VypManifest::TagSet{"extra", "hd"}));
  EXPECT_EQ(project.enabledTags, (VypManifest::TagSet{"pack_extra", "pack_hd"}));
  EXPECT_TRUE(log.contains("Found pack request " + tmp.str("requests/hd.rq2")));

  VydProject other(nullptr, "game", tmp.path("g2"), &cb);
  other.copySelection(&project);
  EXPECT_EQ(other.enabledTags, project.enabledTags);
  other.skippedFilesLogged = true;
  // Copying from itself still clears the flag that skipped files were logged.
  other.copySelection(&other);
  EXPECT_FALSE(other.skippedFilesLogged);

  // Enabling all packs takes the packs from the manifest at the next start; single tags
  // enabled before are dropped.
  project.enableAllPacks();
  project.enableTag("solo");
  // The selection is rebuilt at the start: the packs are the manifest's pack tags, hd and Voice,
  // and "solo" is dropped again.
  project.download();
  EXPECT_EQ(project.enabledPacks, (VypManifest::TagSet{"hd", "Voice"}));
  EXPECT_EQ(project.enabledTags, (VypManifest::TagSet{"pack_hd", "pack_Voice"}));
  // With enable-all set a request folder is stored but the selection stays.
  project.setPackRequestsFolder(tmp.str("requests").c_str());
  EXPECT_EQ(project.packRequestsFolder, tmp.path("requests"));
  EXPECT_EQ(project.enabledPacks, (VypManifest::TagSet{"hd", "Voice"}));
  project.setPackRequestsFolder(nullptr);
  EXPECT_TRUE(project.packRequestsFolder.empty());
  // A null folder clears the stored path and logs that the pack list is clear.
  EXPECT_TRUE(log.contains("Content packs list clear"));

  project.setVypCache("cache");
  // The cache name is taken relative to the game folder, and that folder is created.
  EXPECT_EQ(project.vypCacheFolder, tmp.path("g/cache"));
  EXPECT_TRUE(vy_is_folder(tmp.path("g/cache")));
  project.addExcludedPath("bin/game");
  project.addExcludedPath("/abs/x");
  // A relative excluded path is joined to the game folder; an absolute one is kept as given.
  EXPECT_EQ(project.excludedPaths, (VyPathSet{tmp.path("g/bin/game"), VyPath("/abs/x")}));
}

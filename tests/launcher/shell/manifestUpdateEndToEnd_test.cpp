// The manifest update end to end: the local HTTPS update service hands out a new version's
// manifest with a resource patch, the launcher's resource patcher rebuilds the game's two changed
// resource packs from the data already installed, and the update that follows fetches from the
// local web seed only the pieces the patcher could not fill. A fetch failure, a corrupt manifest
// and a patcher failure each reach the error closure and leave the installed manifest in place.
#include "tests/launcher/script_api/projectLocalSeed.h"

#include "httpsTestServer.h"
#include "launcher/script_api/launcherSession.h"
#include "launcher/shell/gameResPatcher/gameResPatcher.h"
#include "tests/support/grpFixture.h"
#include "vyplex/session/iVyplex2.h"
#include "vyplex/session/vyHttp.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <map>
#include <set>

using namespace project_test;

namespace
{
constexpr int64_t kPiece = 16384;

std::string filled(char c, size_t n)
{
  std::string s(n, c);
  for (size_t i = 0; i < n; ++i)
    s[i] = char(c + (i * 7) % 11);
  return s;
}

struct GameVersion
{
  grp_fixture::Pack a, b;
  std::vector<uint8_t> image;
  VydFixture fx;
};

// One version of the game: two resource packs with their list and header image in "res", and a
// data file. Every file starts at a piece boundary, so pieces never span two files.
GameVersion make_version(const std::string &version, const std::vector<grp_fixture::Resource> &a,
  const std::vector<grp_fixture::Resource> &b, const std::string &respatch)
{
  GameVersion g;
  g.a = grp_fixture::make_grp_pack(a);
  g.b = grp_fixture::make_grp_pack(b);
  g.image = grp_fixture::make_pack_image({{"a.grp", false, g.a.headCopy()}, {"b.grp", false, g.b.headCopy()}}, "res/");
  g.fx.project = "game";
  g.fx.version = version;
  g.fx.name = "game";
  g.fx.pieceLength = kPiece;
  g.fx.padFiles = true;
  g.fx.files = {file_of("res/a.grp", 0, g.a.bytes), file_of("res/b.grp", 0, g.b.bytes),
    file_of("res/resPacks.blk", 0, grp_fixture::make_pack_list({}, {"a.grp", "b.grp"})),
    file_of("res/grp_hdr.vromfs.bin", 0, std::string(g.image.begin(), g.image.end())), file_of("data/x.bin", 50000)};
  if (!respatch.empty())
    g.fx.vypRawKeys["respatch"] = std::to_string(respatch.size()) + ":" + respatch;
  return g;
}

std::string read_text(const VyPath &p)
{
  std::vector<uint8_t> b;
  return vy_read_file(p, b) ? std::string(b.begin(), b.end()) : std::string("(missing)");
}

// The pieces of a file whose content on disk differs from what it must become (every file
// starts at a piece boundary).
std::set<int64_t> differing_pieces(const std::string &onDisk, const std::string &wanted)
{
  std::set<int64_t> pieces;
  for (size_t at = 0; at < wanted.size(); at += size_t(kPiece))
  {
    const size_t n = std::min(size_t(kPiece), wanted.size() - at);
    if (onDisk.size() < at + n || onDisk.compare(at, n, wanted, at, n) != 0)
      pieces.insert(int64_t(at) / kPiece);
  }
  return pieces;
}

int64_t piece_bytes(const std::set<int64_t> &pieces, size_t fileSize)
{
  int64_t bytes = 0;
  for (int64_t p : pieces)
    bytes += std::min<int64_t>(kPiece, int64_t(fileSize) - p * kPiece);
  return bytes;
}

class ManifestUpdateEndToEnd : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(service.start()) << service.error();
    VyHttp::instance()->setCaFile("localhost", VyPath(service.caFile()));
    session = vy_create_session(nullptr);
    session->setString(10, service.url("/vyitem/get_vyp.php").c_str());
    set_launcher_session(session);
  }
  void TearDown() override
  {
    set_launcher_session(nullptr);
    VyHttp::instance()->stopAll();
    session->release();
    service.stop();
  }
  void serve(const std::string &bytes)
  {
    testsupport::HttpResponse file, link;
    file.body = bytes;
    link.body = vy_md5_hex(bytes.data(), bytes.size()) + "\n" + service.url("/files/game.vyp");
    service.canned("/files/game.vyp", file);
    service.canned("/vyitem/get_vyp.php", link);
  }

  testsupport::HttpsTestServer service;
  IVyplex2Session *session = nullptr;
};
} // namespace

TEST_F(ManifestUpdateEndToEnd, PatchedPacksLeaveOnlyTheRestToDownload)
{
  LocalLauncher l;
  // The shell's patcher, as the launcher installs it.
  ShellServices services = shell_services();
  services.patchGameResources = patch_update_game_resources;
  install_shell_services(std::move(services));
  ScriptRecorder rec;

  const std::string r1 = filled('a', 40000), r2 = filled('b', 40000), r3 = filled('c', 20000), r4 = filled('d', 30000),
                    r5 = filled('e', 35000);
  GameVersion v1 = make_version("1.0", {{"r1", r1}, {"r2", r2}, {"r3", r3}}, {{"r4", r4}, {"r5", r5}}, "");
  // 2.0: r4 moved into a.grp, r2 into b.grp, r3 dropped, r6 and r7 new. Its patch is the image of
  // its packs' headers.
  const std::vector<grp_fixture::Resource> newA = {{"r1", r1}, {"r4", r4}, {"r6", filled('f', 5000)}},
                                           newB = {{"r5", r5}, {"r2", r2}, {"r7", filled('g', 5000)}};
  const std::vector<uint8_t> newImage = make_version("2.0", newA, newB, "").image;
  GameVersion v2 = make_version("2.0", newA, newB, std::string(newImage.begin(), newImage.end()));

  // Version 1.0 installed; 2.0 on the web seed.
  const VyPath folder = l.tmp.path("games").join("game");
  const VyPath manifest = vyd_manifest_path(folder, "game");
  VydFixtureOutput installed;
  ASSERT_TRUE(vyd_fixture_write(v1.fx, folder, manifest, &installed));
  const std::string v2Manifest = l.publish(v2.fx);
  DownloaderProject *project = get_downloader_project("game", folder.c_str());
  auto run = [&](const char *tag) {
    rec.clear();
    project->updateVyp(manifest.str(), "game", "", rec.r1(std::string(tag).append(".progress").c_str()),
      rec.r0(std::string(tag).append(".done").c_str()), rec.r1(std::string(tag).append(".error").c_str()),
      rec.r1(std::string(tag).append(".state").c_str()));
    const std::string done = std::string(tag) + ".done", error = std::string(tag) + ".error ";
    EXPECT_TRUE(pump_until([&](const auto &e) {
      for (const std::string &line : e)
        if (line == done || line.rfind(error, 0) == 0)
          return true;
      return false;
    })) << ::testing::PrintToString(script_events());
    project->stop();
    return script_events();
  };

  // Failures first: each reaches the error closure and the installed manifest stays.
  {
    SCOPED_TRACE("fetch failure");
    testsupport::HttpResponse none;
    none.body = "NOITEM";
    service.canned("/vyitem/get_vyp.php", none);
    const auto e = run("f");
    EXPECT_TRUE(has(e, "f.error 10")) << ::testing::PrintToString(e);
    EXPECT_FALSE(has(e, "f.done"));
    EXPECT_EQ(read_text(manifest), installed.manifest);
  }
  {
    SCOPED_TRACE("corrupt manifest");
    serve(v2Manifest.substr(0, v2Manifest.size() / 2));
    const auto e = run("c");
    EXPECT_TRUE(has(e, "c.error 4")) << ::testing::PrintToString(e);
    EXPECT_FALSE(has(e, "c.done"));
    EXPECT_EQ(read_text(manifest), installed.manifest);
  }
  {
    SCOPED_TRACE("patcher failure");
    GameVersion broken = v2;
    broken.fx.vypRawKeys["respatch"] = "9:not image";
    VydFixtureOutput out;
    ASSERT_TRUE(vyd_fixture_build(broken.fx, out));
    serve(out.manifest);
    const auto e = run("p");
    EXPECT_TRUE(has(e, "p.error 0")) << ::testing::PrintToString(e);
    EXPECT_FALSE(has(e, "p.done"));
    EXPECT_EQ(read_text(manifest), installed.manifest);
    EXPECT_EQ(read_text(folder.join("res/a.grp")), v1.a.bytes);
    EXPECT_EQ(read_text(folder.join("res/b.grp")), v1.b.bytes);
  }

  // The new version's manifest: installed, the previous one kept as "_old", both packs rebuilt.
  serve(v2Manifest);
  auto e = run("v");
  ASSERT_TRUE(has(e, "v.done")) << ::testing::PrintToString(e);
  EXPECT_TRUE(has(e, "v.state 7"));
  EXPECT_TRUE(has(e, "v.state 11")) << "the patcher's last stage";
  EXPECT_EQ(read_text(manifest), v2Manifest);
  EXPECT_EQ(read_text(vyd_old_manifest_path(manifest)), installed.manifest);
  const std::string patchedA = read_text(folder.join("res/a.grp")), patchedB = read_text(folder.join("res/b.grp"));
  EXPECT_NE(patchedA, v1.a.bytes);
  EXPECT_NE(patchedB, v1.b.bytes);
  ASSERT_EQ(patchedA.size(), v2.a.bytes.size());
  ASSERT_EQ(patchedB.size(), v2.b.bytes.size());
  EXPECT_EQ(read_text(folder.join("res/grp_hdr.vromfs.bin")), std::string(v2.image.begin(), v2.image.end()));
  const int64_t missing = piece_bytes(differing_pieces(patchedA, v2.a.bytes), patchedA.size()) +
                          piece_bytes(differing_pieces(patchedB, v2.b.bytes), patchedB.size());
  const int64_t packs = int64_t(v2.a.bytes.size() + v2.b.bytes.size());
  EXPECT_GT(missing, 0);
  EXPECT_LT(missing, packs / 2) << "most of the new packs came from local data";

  // The update fetches only the pieces the patcher could not fill.
  const uint64_t before = l.seedBytes();
  rec.clear();
  project->update(rec.r1("u.progress"), rec.r0("u.done"), rec.r1("u.error"), rec.r1("u.state"), PivonObject(), PivonObject());
  ASSERT_TRUE(pump_until([](const auto &ev) {
    for (const std::string &line : ev)
      if (line == "u.done" || line.rfind("u.error ", 0) == 0)
        return true;
    return false;
  }))
    << ::testing::PrintToString(script_events());
  ASSERT_TRUE(has(script_events(), "u.done")) << ::testing::PrintToString(script_events());
  EXPECT_EQ(verify_install(folder, manifest), "");
  const uint64_t fetched = l.seedBytes() - before;
  EXPECT_GT(fetched, 0u);
  // Every piece asked for is one the patcher left unfilled, and each of those was asked for.
  std::map<std::string, std::set<int64_t>> asked;
  for (const auto &r : l.server->ranges())
    for (int64_t p = int64_t(r.first) / kPiece; p <= int64_t(r.last) / kPiece; ++p)
      asked[r.path.substr(r.path.find("/res/") + 1)].insert(p);
  std::map<std::string, std::set<int64_t>> unfilled = {
    {"res/a.grp", differing_pieces(patchedA, v2.a.bytes)}, {"res/b.grp", differing_pieces(patchedB, v2.b.bytes)}};
  EXPECT_EQ(asked, unfilled);
  // The raw count can also hold pieces asked for twice near the end of the download.
  EXPECT_LT(fetched, uint64_t(packs)) << "fetched " << fetched << " of " << packs << " pack bytes";
  std::fprintf(stderr, "pack bytes %lld, unfilled piece bytes %lld, fetched %llu\n", (long long)packs, (long long)missing,
    (unsigned long long)fetched);
  project->stop();
  clear_downloader_projects();
}

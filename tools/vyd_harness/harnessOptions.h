// The harness's command line: the options, their checks (a malformed seed URL, port or
// peer is refused before anything starts), the help text and the exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Exit codes, listed by --help.
enum HarnessExit : int
{
  kExitDone = 0,          // downloaded or updated; a check found every file intact
  kExitMisuse = 1,        // unknown option or malformed value
  kExitProjectError = 2,  // the downloader reported an error while the action ran
  kExitBroken = 3,        // a check found broken, missing or changed files
  kExitManifest = 4,      // the project folder or its manifest is missing or unreadable
  kExitSeedDown = 5,      // no seed could be reached, or no data came for the stall time
  kExitSeedRefused = 6,   // every seed answered with an HTTP error (e.g. 404)
  kExitBadData = 7,       // the seeds sent data that is not the game's (pieces failed their hash)
  kExitInterrupted = 130, // stopped by SIGINT or SIGTERM
};

struct HarnessOptions
{
  std::string name = "game";
  std::string folder;
  std::string home;
  std::vector<std::string> seeds;
  std::vector<std::pair<std::string, int>> peers;
  bool check = false;
  bool update = false;
  bool keepSeeding = false;
  bool local = false;
  bool help = false;
  int port = -1;
  // Seconds without a payload byte while data is still missing before the download is
  // given up.
  int stallSeconds = 60;
  // Seconds in which the downloader did no work and the download reported nothing before
  // it is taken for an action that did not start. Reading a large manifest or the shared-
  // file database is work: the action could not start yet.
  int startSeconds = 30;
};

// Parses the arguments; false with the reason in `error` for a misuse.
bool harness_parse_options(int argc, const char *const *argv, HarnessOptions &out, std::string &error);
// Why a web seed URL cannot be used (empty when it can): an http or https URL with a
// host and, when it names one, a port from 1 to 65535.
std::string harness_seed_url_problem(const std::string &url);
// The --help text.
const char *harness_help_text();

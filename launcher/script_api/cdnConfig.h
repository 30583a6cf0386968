// The CDN configuration of a project: setupCDN asks the update service ("/launcher/cdn_conf.php")
// for the trackers, HTTP web seeds and seed-balancer settings, lets a script closure read and
// amend them as a table of texts, and hands the result to the launcher's downloader. Nothing is
// stored on disk, and the script never hears of a failure.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "vyplex/base/vyParserVal.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// One answer of the service, as handed to the downloader.
struct CdnConfig
{
  struct HttpSeed
  {
    std::string url;
    int32_t tier = 1;
    bool https = false;
  };
  std::set<std::string> trackers, localTrackers, seedTrackers, highbandSeeds, forcedSeeds;
  std::vector<HttpSeed> httpSeeds;
  int64_t speedMin = 0, speedGood = 0, hbCheck = 0;
  int64_t silentSpeed = 0, silentConn = 0;
};

// The table the script sees: "min_speed", "good_speed", "hb_check", "tracker_%u",
// "local_tracker_%u" and "http_seed_%u_%d" (the tier second), ordered by key bytes.
using CdnTable = std::map<std::string, std::string>;

// The working set read from a parsed answer object.
CdnConfig cdn_config_from_answer(const VyParserVal &root);
// The script's table made from the answer and its working set (every tracker element, empty
// ones included, and an "https://" entry after each seed that serves https).
CdnTable cdn_table_from_answer(const VyParserVal &root, const CdnConfig &config);
// Takes back what the script may have changed: the three speeds, the trackers, the local
// trackers and the HTTP seeds; an entry with an empty value is left out.
void cdn_config_from_table(const CdnTable &table, CdnConfig &config);
// Hands the configuration to the launcher's downloader, in the downloader's fixed order, on
// the main thread (queued from other threads); nothing when the downloader is gone by then.
void cdn_config_hand_to_downloader(CdnConfig config);

// setupCDN(firstText, project, tag, callback): true when the request was started; false when
// firstText or project is empty. A script closure as callback gets the CDN table once and may
// return a table of changes.
bool setupCDN(const char *firstText, const char *project, const char *tag, PivonObject callback);

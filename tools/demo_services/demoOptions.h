// The command line of velkrin_demo_services: what it publishes, where, and where it says that
// it is ready.
#pragma once

#include <string>
#include <vector>

struct DemoOptions
{
  // The project name the service answers for ("demo").
  std::string project = "demo";
  // Published versions in order, each with its manifest file; the first one is current at start.
  std::vector<std::pair<std::string, std::string>> manifests;
  // The folder whose files the web seed serves (torrent paths below it).
  std::string seedRoot;
  // The version the launcher check answers (the running launcher's: no launcher update).
  std::string launcherVersion;
  // Where the statsd receiver appends the lines it gets (empty: it counts them only).
  std::string statsdLog;
  // Bytes a second the web seed sends on each connection (0: no limit).
  unsigned long seedRate = 0;
  // The file that gets the addresses once everything listens (written whole, then renamed).
  std::string readyFile;
};

// Parses argv; false with a message in `error` on a wrong command line.
bool parse_demo_options(int argc, char **argv, DemoOptions &out, std::string &error);
// The usage text.
const char *demo_usage();

// Asks each web seed, before a download, for the first byte of the first file the
// torrent holds, the way the BitTorrent web seed will: a seed that refuses the
// connection, does not resolve or answers with an HTTP error is known at once, with
// its reason, instead of leaving the download at 0% for ever.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct SeedProbe
{
  std::string seed;
  std::string url;    // the file URL asked for
  bool ok = false;
  bool httpError = false; // the seed answered, with an error status
  std::string reason; // why it failed
};

// manifestBytes: the ".vyp" file (its "info" dictionary is the torrent); project and
// version name the seed's folder ("<seed>/<project>/<version>/"). An empty list when the
// torrent holds no byte to ask for. The seeds are asked all at once; `stopped` is asked
// every tenth of a second, and when it says so every probe ends at once (those not
// finished report "stopped").
std::vector<SeedProbe> harness_probe_seeds(const std::vector<std::string> &seeds,
  const std::vector<unsigned char> &manifestBytes, const std::string &project, const std::string &version,
  const std::function<bool()> &stopped);

/*
 * Parses the harness's command line into HarnessOptions, checking each value as it is read, so the
 * first bad option stops parsing with its reason. Numbers go through parse_number, seed URLs
 * through harness_seed_url_problem (which uses libcurl's URL API), and peers are split at their
 * last colon. After the loop, help returns at once; otherwise --check together with --update, or a
 * missing folder, is refused. harness_help_text gives the usage, exit codes and signals as fixed
 * text.
 */
#include "tools/vyd_harness/harnessOptions.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace
{
// A whole decimal number within [low, high]; no sign, blanks or trailing text.
bool parse_number(const std::string &text, long low, long high, int &out)
{
  // At most nine digits keeps the value below one billion, within both long and int, so strtol
  // cannot overflow. Leading zeros pass, with "0080" giving 80.
  if (text.empty() || text.size() > 9)
    return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c)))
      return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < low || v > high)
    return false;
  out = int(v);
  return true;
}
} // namespace

std::string harness_seed_url_problem(const std::string &url)
{
  CURLU *u = curl_url();
  if (!u)
    return "out of memory";
  std::string problem;
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    problem = "not a URL";
  else if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
           (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0))
    problem = "not an http or https URL";
  else if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !*host)
    problem = "no host";
  else if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK)
  {
    // The port part is read only when the URL spells one out. A URL without a port passes with its
    // scheme's default, which is not checked here.
    int n = 0;
    if (!parse_number(port, 1, 65535, n))
      problem = "bad port";
  }
  // Each part string stays null unless curl_url_get filled it, and all three are freed here
  // whichever check failed.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return problem;
}

bool harness_parse_options(int argc, const char *const *argv, HarnessOptions &out, std::string &error)
{
  for (int i = 1; i < argc; ++i)
  {
    const std::string a = argv[i];
    // value consumes the next argument and advances i, so an option's value is never read as an
    // option itself. An option that needs a value fails when it comes last.
    auto value = [&](std::string &v) {
      if (i + 1 >= argc)
      {
        error = "option " + a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h")
      out.help = true;
    else if (a == "--name")
    {
      if (!value(v))
        return false;
      // The name becomes the file NAME.vyp inside the folder, so an empty name or one containing a
      // slash is refused.
      if (v.empty() || v.find('/') != std::string::npos)
      {
        error = "bad project name \"" + v + "\"";
        return false;
      }
      out.name = v;
    }
    else if (a == "--seed")
    {
      if (!value(v))
        return false;
      const std::string problem = harness_seed_url_problem(v);
      if (!problem.empty())
      {
        error = "bad seed URL \"" + v + "\": " + problem;
        return false;
      }
      out.seeds.push_back(v);
    }
    else if (a == "--peer")
    {
      if (!value(v))
        return false;
      // Splitting at the last colon lets the host hold colons: "::1:6881" gives host "::1" and
      // port 6881, and "[::1]:6881" keeps the brackets in the host. A leading colon leaves no host
      // and is refused.
      const size_t colon = v.rfind(':');
      int port = 0;
      if (colon == std::string::npos || colon == 0 || !parse_number(v.substr(colon + 1), 1, 65535, port))
      {
        error = "bad peer \"" + v + "\": expected HOST:PORT with a port from 1 to 65535";
        return false;
      }
      out.peers.emplace_back(v.substr(0, colon), port);
    }
    else if (a == "--home")
    {
      if (!value(v))
        return false;
      out.home = v;
    }
    else if (a == "--port")
    {
      if (!value(v))
        return false;
      // The default of -1 means no --port was given, and 0 asks for any free port.
      if (!parse_number(v, 0, 65535, out.port))
      {
        error = "bad port \"" + v + "\": expected a number from 0 to 65535";
        return false;
      }
    }
    else if (a == "--stall-timeout")
    {
      if (!value(v))
        return false;
      // Both timeouts take 1 to 86400 seconds, which is one day at most.
      if (!parse_number(v, 1, 86400, out.stallSeconds))
      {
        error = "bad stall time \"" + v + "\": expected seconds from 1 to 86400";
        return false;
      }
    }
    else if (a == "--start-timeout")
    {
      if (!value(v))
        return false;
      if (!parse_number(v, 1, 86400, out.startSeconds))
      {
        error = "bad start time \"" + v + "\": expected seconds from 1 to 86400";
        return false;
      }
    }
    else if (a == "--check")
      out.check = true;
    else if (a == "--update")
      out.update = true;
    else if (a == "--keep-seeding")
      out.keepSeeding = true;
    else if (a == "--local")
      out.local = true;
    else if (!a.empty() && a[0] != '-' && out.folder.empty())
      out.folder = a;
    else
    {
      // A second word without a dash gets the folder message. Any other leftover argument, such as
      // "-x", gets the unknown-option message.
      error = a.empty() || a[0] != '-' ? "more than one folder given" : "unknown option " + a;
      return false;
    }
  }
  // Help skips the checks below, but an error met earlier in the loop, as in "--help --bogus",
  // still fails.
  if (out.help)
    return true;
  if (out.check && out.update)
  {
    error = "--check and --update exclude each other";
    return false;
  }
  if (out.folder.empty())
  {
    error = "no project folder given";
    return false;
  }
  return true;
}

const char *harness_help_text()
{
  // The exit codes listed here follow the HarnessExit values declared in harnessOptions.h.
  return "usage: vyd_harness [options] FOLDER\n"
         "\n"
         "Downloads, updates or checks the game project in FOLDER, whose manifest is\n"
         "FOLDER/NAME.vyp, printing one progress line a second and a summary at the end.\n"
         "\n"
         "options:\n"
         "  --name NAME           project name (default \"game\"): the manifest is FOLDER/NAME.vyp\n"
         "  --seed URL            an HTTP web seed base, http:// or https:// (repeatable)\n"
         "  --peer HOST:PORT      a peer to connect to (repeatable)\n"
         "  --check               check the installed files (size, time and content)\n"
         "  --update              update from the previous manifest FOLDER/NAME_old.vyp\n"
         "  --keep-seeding        stay up seeding after the download until a signal\n"
         "  --local               listen on 127.0.0.1 only, no DHT, LSD, UPnP or NAT-PMP\n"
         "  --home DIR            the folder that holds the shared-file database\n"
         "  --port N              listen port, 0 for any free port\n"
         "  --stall-timeout SEC   give up when no data came for SEC seconds while data is\n"
         "                        still missing (default 60)\n"
         "  --start-timeout SEC   give up when the download has not started after SEC\n"
         "                        seconds in which the downloader did no work (default 30);\n"
         "                        reading a large manifest or the shared-file database is work\n"
         "  -h, --help            this text\n"
         "\n"
         "exit codes:\n"
         "  0    done: downloaded or updated; a check found every file intact\n"
         "  1    misuse: unknown option, malformed seed URL, port or peer, no folder\n"
         "  2    the downloader reported an error (\"error N: ...\" names the reason and path)\n"
         "  3    a check found broken, missing or changed files (\"broken PATH\" lines)\n"
         "  4    the project folder or its manifest is missing, unreadable or not a manifest\n"
         "  5    no seed could be reached (connection refused, no such host, time-out),\n"
         "       or no data came for the stall time\n"
         "  6    every seed answered with an HTTP error (e.g. 404: it does not have the game)\n"
         "  7    data came, but not the game's: pieces failed their hash check for the stall time\n"
         "  130  stopped by SIGINT or SIGTERM\n"
         "\n"
         "signals:\n"
         "  SIGINT, SIGTERM   stop: the torrent is paused, its resume data saved, exit 130;\n"
         "                    a second one exits at once\n"
         "  SIGUSR1           pause the download; the next SIGUSR1 resumes it\n";
}

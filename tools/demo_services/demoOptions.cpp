/*
 * Reads the velkrin_demo_services command line into DemoOptions in a single pass over argv and
 * returns the usage text. An option that takes a value consumes the next argument through the
 * value lambda. The first error stops parsing, with a message in error. After the loop, the
 * required options are checked, so options may come in any order.
 */
#include "tools/demo_services/demoOptions.h"

#include <cstdlib>
#include <cstring>

bool parse_demo_options(int argc, char **argv, DemoOptions &out, std::string &error)
{
  for (int i = 1; i < argc; ++i)
  {
    const std::string a = argv[i];
    // On success, ++i moves past the value so the loop does not read it as an option; when the
    // option is the last argument, e.g. a bare "--project", the result is "--project needs a
    // value".
    auto value = [&](std::string &to) {
      if (i + 1 >= argc)
      {
        error = a + " needs a value";
        return false;
      }
      to = argv[++i];
      return true;
    };
    // Options that take a single value are overwritten when they are repeated, so the last one
    // given wins.
    if (a == "--project")
    {
      if (!value(out.project))
        return false;
    }
    else if (a == "--manifest")
    {
      std::string v;
      if (!value(v))
        return false;
      // The split is at the first '=': "1.0=m.json" gives ("1.0", "m.json") and "a=b=c" gives
      // ("a", "b=c"); "=m", "v=" and "v" are rejected.
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
      {
        error = "--manifest takes VERSION=FILE, not \"" + v + "\"";
        return false;
      }
      // Each --manifest is appended, so versions keep the order in which they were given.
      out.manifests.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    }
    else if (a == "--seed-root")
    {
      if (!value(out.seedRoot))
        return false;
    }
    else if (a == "--launcher-version")
    {
      if (!value(out.launcherVersion))
        return false;
    }
    else if (a == "--statsd-log")
    {
      if (!value(out.statsdLog))
        return false;
    }
    else if (a == "--seed-rate")
    {
      std::string v;
      if (!value(v))
        return false;
      char *end = nullptr;
      // The end pointer must reach the terminator, so "10k" is rejected; an empty value is checked
      // separately because strtoul would leave end at its start.
      out.seedRate = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0')
      {
        error = "--seed-rate takes a number of bytes a second, not \"" + v + "\"";
        return false;
      }
    }
    else if (a == "--ready-file")
    {
      if (!value(out.readyFile))
        return false;
    }
    else
    {
      error = "unknown option " + a;
      return false;
    }
  }
  // Checked only after every argument has been read, so required options may appear anywhere.
  if (out.manifests.empty() || out.seedRoot.empty() || out.readyFile.empty())
  {
    error = "--manifest, --seed-root and --ready-file are required";
    return false;
  }
  return true;
}

const char *demo_usage()
{
  return "usage: velkrin_demo_services --manifest VERSION=FILE [--manifest VERSION=FILE ...]\n"
         "         --seed-root DIR --ready-file FILE [--project NAME]\n"
         "         [--launcher-version TEXT] [--statsd-log FILE] [--seed-rate BYTES_A_SECOND]\n"
         "\n"
         "The local services of the launcher demo, all on 127.0.0.1 with ports the system picks:\n"
         "  the update service  over HTTPS: /launcher/version.php, /launcher/update.php (NOITEM),\n"
         "                      /vyitem/get_version.php, /vyitem/get_vyp.php, /files/<manifest>,\n"
         "                      /news, /demo/publish (POST)\n"
         "  the web seed        the files under --seed-root, with byte ranges\n"
         "  a statsd receiver   UDP; each line is appended to --statsd-log\n"
         "At start a throwaway CA signs the update service's certificate (127.0.0.1, localhost); its\n"
         "certificate (ca.crt) and the service's key (server.pem) go into the ready file's folder.\n"
         "When all listen, the ready file gets the lines service=URL, seed=URL, statsd=PORT and\n"
         "ca=FILE (the CA certificate to trust).\n"
         "SIGUSR1 stops the web seed (its port refuses connections), SIGUSR2 starts it again on\n"
         "the same port.\n"
         "SIGINT or SIGTERM stops everything; exit 0, or 1 on a wrong command line or a failed start.\n";
}

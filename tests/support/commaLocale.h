// A numeric locale with a decimal comma for tests that prove number reading and writing
// ignore the process locale: compiled at test time from a minimal source with localedef
// (package locales), selected for LC_NUMERIC, and removed again.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

struct CommaLocale
{
  std::string dir;
  bool ok = false;
  std::string saved;
  CommaLocale()
  {
    char tmpl[] = "/tmp/comma_locale_XXXXXX";
    if (!mkdtemp(tmpl))
      return;
    dir = tmpl;
    FILE *src = fopen((dir + "/comma_src").c_str(), "w");
    if (!src)
      return;
    fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n", src);
    fclose(src);
    // -c: the other categories are missing on purpose; the warnings are ignored.
    const std::string cmd = "localedef -c -i " + dir + "/comma_src -f ISO-8859-1 " + dir + "/comma >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    saved = setlocale(LC_NUMERIC, nullptr);
    setenv("LOCPATH", dir.c_str(), 1);
    ok = setlocale(LC_NUMERIC, "comma") != nullptr;
  }
  ~CommaLocale()
  {
    if (!saved.empty())
      setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
    if (!dir.empty())
      (void)!system(("rm -rf " + dir).c_str());
  }
};

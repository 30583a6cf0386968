/*
 * Takes the locale name from LC_ALL, else LANG, skipping empty values.
 */
#include "platform/app/systemLocale.h"

#include <cstdlib>

namespace papp
{
std::string locale_name()
{
  for (const char *var : {"LC_ALL", "LANG"})
    if (const char *v = getenv(var); v && *v)
      return v;
  return std::string();
}

std::string locale_country_of(const std::string &name)
{
  // Codeset and modifier go first: "de_DE.UTF-8" gives "DE"; "C" has no underscore and gives
  // empty.
  size_t end = name.find_first_of(".@");
  std::string base = name.substr(0, end);
  size_t underscore = base.find('_');
  if (underscore == std::string::npos)
    return std::string();
  return base.substr(underscore + 1);
}

std::string locale_country_code() { return locale_country_of(locale_name()); }
}  // namespace papp

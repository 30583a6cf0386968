// The user's locale, from the environment: LC_ALL, else LANG ("language[_REGION][.codeset]
// [@modifier]", e.g. "de_DE.UTF-8").
#pragma once

#include <string>

namespace papp
{
// The locale name in effect ("" when neither setting is given).
std::string locale_name();
// The region part ("DE" of "de_DE.UTF-8"); empty when the locale has none ("C", "en").
std::string locale_country_code();
// The region part of a given locale name.
std::string locale_country_of(const std::string &name);
}  // namespace papp

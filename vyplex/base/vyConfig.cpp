/*
 * Fills and reads the option map of VyConfig. Three argument parsers turn command-line styles into
 * key/value pairs stored through add. The getters read the first value of a key's ordered set and
 * convert it to a bool or int on demand. Each parser starts at index first, treats a null argument
 * as an empty string, and logs stray values through vy_log. When a key is missing, the getters
 * return references to file-level empty objects, so the reference stays valid after the call.
 */
#include "vyplex/base/vyConfig.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyNoCase.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace
{
// Shared empty results, so the reference-returning getters never hand out a temporary.
const VyConfig::Values empty_values;
const std::string empty_string;

// The argument without its leading "--" (when its second character is also '-') or "-".
std::string strip_dashes(const char *arg)
{
  // E.g. "--url" and "-url" both give "url"; a lone "-" or "--" gives the empty string.
  return std::string(arg + (arg[1] == '-' ? 2 : 1));
}
} // namespace

bool VyConfig::parseArgs(const char *const *args, int count, int first)
{
  // pending holds a key still waiting for its value; the next dash argument, or the end of the
  // list, stores it with "1".
  std::string pending;
  for (int i = first; i < count; ++i)
  {
    const char *arg = args[i] ? args[i] : "";
    if (arg[0] == '-')
    {
      // E.g. "-v -url x" stores v = 1 and url = x.
      if (!pending.empty())
        add(pending, "1");
      pending = strip_dashes(arg);
    }
    else if (pending.empty())
    {
      vy_log("Unexpected parameter %s", arg);
      return false;
    }
    else
    {
      add(pending, arg);
      pending.clear();
    }
  }
  if (!pending.empty())
    add(pending, "1");
  return true;
}

void VyConfig::parseArgsSeparated(const char *const *args, int count, char separator, int first)
{
  for (int i = first; i < count; ++i)
  {
    const char *arg = args[i] ? args[i] : "";
    if (arg[0] != '-')
    {
      vy_log("Unexpected parameter %s", arg);
      continue;
    }
    const std::string name = strip_dashes(arg);
    // Split at the first separator: with '=' the argument "-a=b=c" gives key a and value b=c.
    const size_t at = name.find(separator);
    if (at == std::string::npos)
      add(name, "1");
    else
      add(name.substr(0, at), name.substr(at + 1));
  }
}

bool VyConfig::parseArgsLenient(const char *const *args, int count, int first)
{
  std::string pending;
  bool hasPending = false;
  for (int i = first; i < count; ++i)
  {
    const char *arg = args[i] ? args[i] : "";
    // A colon anywhere takes precedence over a leading dash, and no dash is stripped: "-a:b"
    // stores key "-a" with value b.
    if (const char *colon = strchr(arg, ':'))
    {
      if (hasPending)
        add(pending, "1");
      add(std::string(arg, size_t(colon - arg)), colon + 1);
      hasPending = false;
    }
    else if (arg[0] != '-')
    {
      if (hasPending)
      {
        add(pending, arg);
        hasPending = false;
      }
      else
        vy_log("VyConfig: Skipping unexpected parameter '%s'", arg);
    }
    else
    {
      if (hasPending)
        add(pending, "1");
      // Only one dash is dropped here, so "--key" is stored under "-key"; a lone "-" leaves
      // nothing pending.
      pending = arg + 1;
      hasPending = !pending.empty();
    }
  }
  if (hasPending)
    add(pending, "1");
  return true;
}

const std::string &VyConfig::getString(const std::string &key) const
{
  auto it = map_.find(key);
  if (it == map_.end() || it->second.empty())
    return empty_string;
  return *it->second.begin();
}

std::string VyConfig::getStringOr(const std::string &key, const std::string &defaultValue) const
{
  auto it = map_.find(key);
  if (it == map_.end() || it->second.empty())
    return defaultValue;
  return *it->second.begin();
}

const VyConfig::Values &VyConfig::getValues(const std::string &key) const
{
  auto it = map_.find(key);
  return it == map_.end() ? empty_values : it->second;
}

bool VyConfig::getBool(const std::string &key, bool defaultValue) const
{
  const std::string &value = getString(key);
  if (value.empty())
    return defaultValue;
  // Any other non-empty value, such as "0" or "no", gives false rather than the default.
  return value == "1" || vy_equals_no_case(value, "true") || vy_equals_no_case(value, "yes") || vy_equals_no_case(value, "on");
}

int VyConfig::getInt(const std::string &key, int defaultValue) const
{
  // A whole decimal number in range, blanks around it allowed; anything else (words,
  // trailing junk, an overflow) gives the default rather than a partial or wrapped value.
  const std::string &value = getString(key);
  const char *first = value.data(), *last = value.data() + value.size();
  while (first < last && isspace(static_cast<unsigned char>(*first)))
    ++first;
  while (last > first && isspace(static_cast<unsigned char>(last[-1])))
    --last;
  // from_chars accepts no plus sign, so a '+' directly before a digit is skipped; "+" alone or
  // "+-1" still fails.
  if (last - first >= 2 && *first == '+' && isdigit(static_cast<unsigned char>(first[1])))
    ++first;
  int result = 0;
  const std::from_chars_result r = std::from_chars(first, last, result);
  // E.g. " 42 " gives 42, while "42x", an empty value or a number beyond int's range gives the
  // default.
  if (first == last || r.ec != std::errc() || r.ptr != last)
    return defaultValue;
  return result;
}

void VyConfig::dump() const
{
  for (const auto &[key, values] : map_)
    for (const std::string &value : values)
      vy_log("%s = %s", key.c_str(), value.c_str());
}

/*
 * Masks credential values in command-line arguments, matching names against the updater library's
 * credential key table. mask_one masks a switch's value after ':' or '=', or a bare "name=value",
 * and otherwise the credential members of a query. For a credential switch without a value it
 * returns true, and mask_secret_arguments then masks the following argument.
 */
#include "launcher/shell/secretArguments.h"

#include "vyplex/base/vyLog.h"

#include <cstring>
#include <strings.h>

namespace
{
// A lone "-" or "/" is not a switch, so it can be masked as the value of the preceding switch.
bool is_switch(const std::string &arg) { return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/'); }

// Where the switch name begins ("-", "--" or "/" skipped).
size_t name_start(const std::string &arg)
{
  if (arg.compare(0, 2, "--") == 0)
    return 2;
  return 1;
}

// Masks the values of credential members of a query ("?name=value&...") in place.
void mask_query_members(std::string &arg)
{
  size_t at = 0;
  while ((at = arg.find_first_of("?&", at)) != std::string::npos)
  {
    const size_t nameBegin = at + 1;
    const size_t eq = arg.find('=', nameBegin);
    const size_t next = arg.find_first_of("?&", nameBegin);
    // A '?' or '&' without an '=' before the next separator starts no member; the scan moves on.
    // When k is a credential key, "u?k=v&b=1" becomes "u?k=***&b=1".
    if (eq == std::string::npos || (next != std::string::npos && next < eq))
    {
      at = nameBegin;
      continue;
    }
    const size_t valueEnd = next == std::string::npos ? arg.size() : next;
    if (is_secret_key(std::string_view(arg).substr(nameBegin, eq - nameBegin)) && valueEnd > eq + 1)
      arg.replace(eq + 1, valueEnd - eq - 1, kMaskedValue);
    // Searching from the '=' finds the separator after this value, since the mask contains neither
    // '?' nor '&'.
    at = arg.find_first_of("?&", eq);
    if (at == std::string::npos)
      break;
  }
}

// Masks one argument's own value; true when it is a credential switch whose value is the
// next argument.
bool mask_one(std::string &arg)
{
  if (is_switch(arg))
  {
    const size_t begin = name_start(arg);
    const size_t sep = arg.find_first_of(":=", begin);
    const std::string_view name = std::string_view(arg).substr(begin, sep == std::string::npos ? std::string::npos : sep - begin);
    if (is_secret_key(name))
    {
      // Without a separator the value is the next argument, which the caller masks.
      if (sep == std::string::npos)
        return true;
      // An empty value after the separator is left empty.
      if (sep + 1 < arg.size())
        arg.replace(sep + 1, std::string::npos, kMaskedValue);
      return false;
    }
  }
  else
  {
    const size_t eq = arg.find('=');
    if (eq != std::string::npos && is_secret_key(std::string_view(arg).substr(0, eq)))
    {
      if (eq + 1 < arg.size())
        arg.replace(eq + 1, std::string::npos, kMaskedValue);
      return false;
    }
  }
  mask_query_members(arg);
  return false;
}
} // namespace

bool is_secret_key(std::string_view name)
{
  for (uint32_t i = 0; i < vy_log_credential_key_count; ++i)
  {
    const char *key = vy_log_credential_keys[i].name;
    if (name.size() == strlen(key) && strncasecmp(name.data(), key, name.size()) == 0)
      return true;
  }
  return false;
}

std::string mask_secret_argument(const std::string &arg)
{
  std::string copy = arg;
  mask_one(copy);
  return copy;
}

std::vector<std::string> mask_secret_arguments(const std::vector<std::string> &args)
{
  std::vector<std::string> out = args;
  for (size_t i = 0; i < out.size(); ++i)
    if (mask_one(out[i]) && i + 1 < out.size() && !is_switch(out[i + 1]))
      out[++i] = kMaskedValue;
  return out;
}

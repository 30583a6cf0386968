// Placeholder substitution of localized texts: "{name}" and "{name=forms/...}" with any names,
// values and texts, under every plural rule. Every substitution ends, and the plural round never
// makes the text longer than its plain-substituted form.
#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/coreUtil/localization/locPlaceholders.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2 || size > 4096)
    return 0;
  static int (*const rules[])(int) = {nullptr, plural_one_other, plural_east_slavic, plural_polish, plural_czech,
    plural_romanian, plural_none};
  int (*rule)(int) = rules[data[0] % 7];
  // Fields separated by 0x00: the text, then name/value pairs. A value that starts with '#'
  // also reads as an integer (its next byte, signed).
  std::vector<std::string> parts(1);
  for (size_t i = 1; i < size; i++)
  {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += char(data[i]);
  }
  std::string text = parts[0];
  std::vector<LocNamedValue> values;
  for (size_t i = 1; i + 1 < parts.size() && values.size() < 8; i += 2)
  {
    const std::string &v = parts[i + 1];
    LocNamedValue nv{parts[i].c_str(), v.c_str(), false, 0};
    if (!v.empty() && v[0] == '#')
    {
      nv.hasInt = true;
      nv.intValue = v.size() > 1 ? int8_t(v[1]) : 0;
      if (v.size() > 2 && v[2] == '#')
        nv.text = nullptr;
    }
    values.push_back(nv);
  }
  // Bound the growth of the plain round: each name's text replaces at most every byte.
  size_t room = text.size();
  for (const LocNamedValue &v : values)
    if (v.text)
      room += text.size() * strlen(v.text);
  if (room > (1u << 22))
    return 0;
  std::string plain = text;
  std::vector<LocNamedValue> plain_only = values;
  for (LocNamedValue &v : plain_only)
    v.hasInt = false;
  loc_substitute_placeholders(plain, plain_only.data(), int(plain_only.size()), rule);
  loc_substitute_placeholders(text, values.data(), int(values.size()), rule);
  if (text.size() > plain.size())
    abort();
  for (int n : {-1, 0, 1, 2, 5, 1000})
    loc_pick_plural_form(text, rule ? rule(n) : -1);
  return 0;
}

#include "prog/engine2/coreUtil/localization/locPlaceholders.h"

#include <cstring>

namespace
{
// Replaces every occurrence of what (non-empty) from left to right; replacements are not rescanned.
void replace_all(std::string &s, const std::string &what, const std::string &with)
{
  std::string out;
  size_t from = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, from))
  {
    out.append(s, from, at - from);
    out += with;
    from = at + what.size();
  }
  if (from == 0)
    return;
  out.append(s, from, std::string::npos);
  s.swap(out);
}

// "{", the name and `next`: the start of a placeholder (or the whole of a plain one). Built by
// appending, which copies between distinct buffers only.
std::string brace_open(const char *name, char next)
{
  std::string s;
  s.reserve(strlen(name) + 2);
  s += '{';
  s += name;
  s += next;
  return s;
}
} // namespace

std::string loc_pick_plural_form(const std::string &forms, int index)
{
  size_t begin = 0;
  if (index == -1)
  {
    size_t last = forms.rfind('/');
    begin = last == std::string::npos ? 0 : last + 1;
  }
  else
  {
    for (int k = 0; k < index; k++)
    {
      size_t sep = forms.find('/', begin);
      if (sep == std::string::npos)
        break; // fewer separators: the last form
      begin = sep + 1;
    }
  }
  size_t end = forms.find('/', begin);
  return forms.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void loc_substitute_placeholders(std::string &text, const LocNamedValue *values, int count, int (*plural_form)(int))
{
  for (int i = 0; i < count; i++)
    if (values[i].name && values[i].text)
      replace_all(text, brace_open(values[i].name, '}'), values[i].text);

  for (int i = 0; i < count; i++)
  {
    if (!values[i].name || !values[i].hasInt)
      continue;
    const std::string open = brace_open(values[i].name, '=');
    const int index = plural_form ? plural_form(int(values[i].intValue)) : -1;
    // Each round replaces the placeholder found by a strictly shorter form, so the text shrinks
    // and the search ends.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at))
    {
      size_t close = text.find('}', at);
      if (close == std::string::npos)
        break; // no closing brace: the placeholder stays as it is
      const std::string placeholder = text.substr(at, close - at + 1);
      size_t eq = placeholder.find('=');
      std::string forms = eq == std::string::npos ? std::string() : placeholder.substr(eq + 1, placeholder.size() - eq - 2);
      replace_all(text, placeholder, loc_pick_plural_form(forms, index));
    }
  }
}

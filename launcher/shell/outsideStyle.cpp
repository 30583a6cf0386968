#include "launcher/shell/outsideStyle.h"

#include <cstring>
#include <vector>

namespace
{
// Kinds of value tokens a property takes beside its keywords.
enum Kind : unsigned
{
  LENGTH = 1,     // a number from 0 to 99999 with a unit of length or '%', or a bare number
  NUMBER = 2,     // a number from 0 to 99999 without a unit
  COLOUR = 4,     // #hex, rgb(), rgba(), hsl(), hsla() or any identifier (a colour's name)
  STRING = 8,     // a quoted string of letters, digits, blanks and "-_."
  ANY_NAME = 16,  // any identifier (font and list style names)
};

struct Property
{
  const char *name;
  unsigned kinds;
  const char *keywords;  // separated by one blank, each between blanks
};

constexpr const char *kBorderStyles = " none hidden dotted dashed solid double groove ridge inset outset ";

// Properties that keep the content in its box: what they take checked token by token. Shorthands
// take only what their long forms here take (background and text-decoration take colours and
// names, never images).
constexpr Property kProperties[] = {
  {"color", COLOUR, ""},
  {"background-color", COLOUR, ""},
  {"background", COLOUR, ""},
  {"opacity", NUMBER, ""},
  {"visibility", 0, " visible hidden collapse "},
  {"display", 0, " none block inline inline-block list-item "},
  {"float", 0, " none left right "},
  {"clear", 0, " none left right both "},
  {"position", 0, " static relative "},
  {"overflow", 0, " visible hidden clip scroll auto "},
  {"overflow-x", 0, " visible hidden clip scroll auto "},
  {"overflow-y", 0, " visible hidden clip scroll auto "},
  {"box-sizing", 0, " content-box border-box "},
  {"width", LENGTH, " auto "},
  {"height", LENGTH, " auto "},
  {"min-width", LENGTH, " auto "},
  {"min-height", LENGTH, " auto "},
  {"max-width", LENGTH, " none "},
  {"max-height", LENGTH, " none "},
  {"margin", LENGTH, " auto "},
  {"margin-top", LENGTH, " auto "},
  {"margin-right", LENGTH, " auto "},
  {"margin-bottom", LENGTH, " auto "},
  {"margin-left", LENGTH, " auto "},
  {"padding", LENGTH, ""},
  {"padding-top", LENGTH, ""},
  {"padding-right", LENGTH, ""},
  {"padding-bottom", LENGTH, ""},
  {"padding-left", LENGTH, ""},
  {"border", LENGTH | COLOUR, ""},
  {"border-top", LENGTH | COLOUR, ""},
  {"border-right", LENGTH | COLOUR, ""},
  {"border-bottom", LENGTH | COLOUR, ""},
  {"border-left", LENGTH | COLOUR, ""},
  {"border-width", LENGTH, " thin medium thick "},
  {"border-style", 0, kBorderStyles},
  {"border-color", COLOUR, ""},
  {"border-radius", LENGTH, ""},
  {"border-collapse", 0, " collapse separate "},
  {"border-spacing", LENGTH, ""},
  {"caption-side", 0, " top bottom "},
  {"empty-cells", 0, " show hide "},
  {"table-layout", 0, " auto fixed "},
  {"font", LENGTH | NUMBER | STRING | ANY_NAME, ""},
  {"font-family", STRING | ANY_NAME, ""},
  {"font-size", LENGTH, " xx-small x-small small medium large x-large xx-large smaller larger "},
  {"font-style", 0, " normal italic oblique "},
  {"font-variant", 0, " normal small-caps "},
  {"font-weight", NUMBER, " normal bold bolder lighter "},
  {"line-height", LENGTH | NUMBER, " normal "},
  {"letter-spacing", LENGTH, " normal "},
  {"word-spacing", LENGTH, " normal "},
  {"text-align", 0, " left right center justify start end "},
  {"text-indent", LENGTH, ""},
  {"text-decoration", COLOUR, ""},
  {"text-transform", 0, " none capitalize uppercase lowercase "},
  {"text-overflow", 0, " clip ellipsis "},
  {"white-space", 0, " normal nowrap pre pre-wrap pre-line break-spaces "},
  {"word-break", 0, " normal break-all keep-all break-word "},
  {"overflow-wrap", 0, " normal break-word anywhere "},
  {"word-wrap", 0, " normal break-word anywhere "},
  {"vertical-align", 0, " baseline sub super top text-top middle bottom text-bottom "},
  {"list-style", ANY_NAME, ""},
  {"list-style-type", ANY_NAME, ""},
  {"list-style-position", 0, " inside outside "},
  {"direction", 0, " ltr rtl "},
};

const Property *find_property(const std::string &name)
{
  for (const Property &p : kProperties)
    if (name == p.name)
      return &p;
  // The long forms of the border sides.
  static const char *const sides[] = {"top", "right", "bottom", "left"};
  for (const char *side : sides)
    for (const char *part : {"width", "style", "color"})
      if (name == std::string("border-") + side + "-" + part)
        return find_property(std::string("border-") + part);
  return nullptr;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string_view s)
{
  std::string out(s);
  for (char &c : out)
    c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string_view trim(std::string_view s)
{
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

bool keyword(const char *keywords, const std::string &word)
{
  return std::strstr(keywords, (" " + word + " ").c_str()) != nullptr;
}

// Reads a number at `at` (digits, at most five before the point, and an optional fraction)
// and its unit: LENGTH or NUMBER for what it is, 0 for what is none of them.
unsigned number(std::string_view v, size_t &at)
{
  size_t start = at;
  while (at < v.size() && digit(v[at]))
    ++at;
  if (at - start > 5)
    return 0;
  if (at < v.size() && v[at] == '.')
  {
    size_t fraction = ++at;
    while (at < v.size() && digit(v[at]))
      ++at;
    if (at == fraction)
      return 0;
  }
  if (at == start)
    return 0;
  if (at < v.size() && v[at] == '%')
  {
    ++at;
    return LENGTH;
  }
  size_t unit = at;
  while (at < v.size() && letter(v[at]))
    ++at;
  if (at == unit)
    return unsigned(NUMBER | LENGTH);
  static const char kUnits[] = " px em rem ex ch pt pc cm mm in q vw vh vmin vmax deg ";
  return keyword(kUnits, lower(v.substr(unit, at - unit))) ? unsigned(LENGTH) : 0u;
}

// Whether a value's tokens are all of the kinds or keywords the property takes.
bool value_fits(std::string_view v, const Property &p)
{
  size_t at = 0;
  bool any = false;
  while (at < v.size())
  {
    char c = v[at];
    if (blank(c) || c == ',' || c == '/')
    {
      ++at;
      continue;
    }
    size_t start = at;
    bool ok = false;
    if (c == '"' || c == '\'')
    {
      size_t close = v.find(c, at + 1);
      ok = (p.kinds & STRING) && close != std::string_view::npos;
      // A font's name: no character that any CSS reader could take for more than that.
      for (size_t i = at + 1; ok && i < close; ++i)
        ok = letter(v[i]) || digit(v[i]) || static_cast<unsigned char>(v[i]) >= 0x80 || v[i] == ' ' || v[i] == '-' ||
          v[i] == '_' || v[i] == '.';
      at = close == std::string_view::npos ? v.size() : close + 1;
    }
    else if (c == '#')
    {
      ++at;
      while (at < v.size() && hex_digit(v[at]))
        ++at;
      size_t n = at - start - 1;
      ok = (p.kinds & COLOUR) && (n == 3 || n == 4 || n == 6 || n == 8);
    }
    else if (digit(c) || c == '.')
      ok = (number(v, at) & p.kinds) != 0;
    else if (letter(c) || c == '_')
    {
      while (at < v.size() && (letter(v[at]) || digit(v[at]) || v[at] == '_' || v[at] == '-'))
        ++at;
      std::string word = lower(v.substr(start, at - start));
      if (at < v.size() && v[at] == '(')
      {
        // A colour function: numbers, angles and percentages only.
        ok = (p.kinds & COLOUR) && (word == "rgb" || word == "rgba" || word == "hsl" || word == "hsla");
        ++at;
        while (ok && at < v.size() && v[at] != ')')
        {
          if (blank(v[at]) || v[at] == ',' || v[at] == '/')
            ++at;
          else
            ok = number(v, at) != 0;
        }
        ok = ok && at < v.size();
        ++at;
      }
      else
        ok = keyword(p.keywords, word) || (p.kinds & (COLOUR | ANY_NAME));
    }
    // A token ends at a separator or at the end.
    if (!ok || (at < v.size() && !blank(v[at]) && v[at] != ',' && v[at] != '/'))
      return false;
    any = true;
  }
  return any;
}

// The declarations of a style attribute, split at ';' outside quotes and parentheses.
std::vector<std::string_view> declarations(std::string_view css)
{
  std::vector<std::string_view> out;
  char quote = 0;
  int parens = 0;
  size_t start = 0;
  for (size_t i = 0; i <= css.size(); ++i)
  {
    char c = i < css.size() ? css[i] : ';';
    if (quote)
      quote = c == quote ? 0 : quote;
    else if (c == '"' || c == '\'')
      quote = c;
    else if (c == '(')
      ++parens;
    else if (c == ')' && parens > 0)
      --parens;
    else if (c == ';' && (parens == 0 || i == css.size()))
    {
      out.push_back(css.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}
}  // namespace

OutsideStyle check_outside_style(std::string_view css, bool sizeToContent)
{
  OutsideStyle kept;
  for (std::string_view declaration : declarations(css))
  {
    size_t colon = declaration.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string name = lower(trim(declaration.substr(0, colon)));
    std::string_view value = trim(declaration.substr(colon + 1));
    bool important = false;
    size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && lower(trim(value.substr(bang + 1))) == "important")
    {
      important = true;
      value = trim(value.substr(0, bang));
    }
    const Property *p = find_property(name);
    if (!p || !value_fits(value, *p))
      continue;
    std::string word = lower(value);
    bool sizes = (name == "float" && word != "none") || (name == "display" && word == "inline-block");
    if (sizes && !sizeToContent)
      continue;
    kept.sizesToContent |= sizes;
    if (!kept.text.empty())
      kept.text += "; ";
    kept.text += name + ": " + std::string(value) + (important ? " !important" : "");
  }
  return kept;
}

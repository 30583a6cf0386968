/*
 * Reads CSS text into rules, @import references and url() references. parseStyleSheet strips
 * comments first, then scans for the next '{', ';' or '}' outside quotes and parentheses with
 * findTopLevel; skipBlock steps over a whole block by counting nesting, so an at-rule's block with
 * nested rules passes as one. Rule blocks go through parseDeclarations, and urlsOf collects the
 * references in their values.
 */
#include "platform/uikit/styleSheet.h"

#include <algorithm>
#include <cctype>

namespace uikit
{
namespace
{
std::string_view trim(std::string_view s)
{
  // Any byte up to ' ', control characters included, counts as space.
  while (!s.empty() && (unsigned char)s.front() <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && (unsigned char)s.back() <= ' ')
    s.remove_suffix(1);
  return s;
}

std::string withoutComments(std::string_view css)
{
  std::string out;
  out.reserve(css.size());
  char quote = 0;
  for (size_t i = 0; i < css.size(); ++i)
  {
    char c = css[i];
    if (quote)
    {
      out.push_back(c);
      if (c == '\\' && i + 1 < css.size())
        out.push_back(css[++i]);
      else if (c == quote)
        quote = 0;
    }
    else if (c == '/' && i + 1 < css.size() && css[i + 1] == '*')
    {
      size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 1;
      out.push_back(' ');
    }
    else
    {
      if (c == '"' || c == '\'')
        quote = c;
      out.push_back(c);
    }
  }
  return out;
}

// Index of the first of `stops` at nesting level 0 outside quotes, or npos.
size_t findTopLevel(std::string_view s, size_t from, std::string_view stops)
{
  // Parentheses are counted so that a ';' inside url(a;b) is not a stop; a ')' with no open
  // parenthesis is ignored.
  char quote = 0;
  int parens = 0;
  for (size_t i = from; i < s.size(); ++i)
  {
    char c = s[i];
    if (quote)
    {
      if (c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '(')
      ++parens;
    else if (c == ')' && parens > 0)
      --parens;
    else if (parens == 0 && stops.find(c) != std::string_view::npos)
      return i;
  }
  return std::string_view::npos;
}

// Index just past the block that starts at `open` (a '{'), or the end of the text.
size_t skipBlock(std::string_view s, size_t open)
{
  // Counts depth: for "{a{b}c}d" from 0 it returns 7, the index of 'd'. An unclosed block gives
  // the end of the text.
  int depth = 0;
  for (size_t i = open; i < s.size();)
  {
    size_t next = findTopLevel(s, i, "{}");
    if (next == std::string_view::npos)
      return s.size();
    depth += s[next] == '{' ? 1 : -1;
    i = next + 1;
    if (depth == 0)
      return i;
  }
  return s.size();
}
}  // namespace

namespace
{
// The URL of an @import's prelude (after the keyword): url(x), url("x"), "x" or 'x'; media
// queries behind it are not read.
std::string importReference(std::string_view rest)
{
  // The url() form takes the first reference urlsOf finds; a quoted form runs to the next
  // identical quote. Any other form gives an empty string, which the caller drops.
  rest = trim(rest);
  if (rest.size() >= 4 && equalsNoCase(rest.substr(0, 4), "url("))
  {
    std::vector<std::string> refs = urlsOf(rest);
    return refs.empty() ? std::string() : refs.front();
  }
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\''))
  {
    size_t close = rest.find(rest.front(), 1);
    if (close != std::string_view::npos)
      return std::string(rest.substr(1, close - 1));
  }
  return {};
}
}  // namespace

std::vector<std::string> urlsOf(std::string_view value)
{
  std::vector<std::string> out;
  size_t at = 0;
  while (at < value.size())
  {
    size_t open = std::string_view::npos;
    // "url(" matches in any case, but only at a word start: "myurl(x)" is not a reference.
    for (size_t i = at; i + 4 <= value.size(); ++i)
      if (equalsNoCase(value.substr(i, 4), "url(") && (i == 0 || !(isalnum((unsigned char)value[i - 1]) || value[i - 1] == '-')))
      {
        open = i;
        break;
      }
    if (open == std::string_view::npos)
      break;
    size_t start = open + 4;
    // The ')' is searched outside quotes, so url("a)b") yields "a)b"; a missing ')' takes the rest
    // of the value.
    size_t close = findTopLevel(value, start, ")");
    if (close == std::string_view::npos)
      close = value.size();
    std::string_view ref = trim(value.substr(start, close - start));
    if (ref.size() >= 2 && (ref.front() == '"' || ref.front() == '\'') && ref.back() == ref.front())
      ref = ref.substr(1, ref.size() - 2);
    out.emplace_back(ref);
    at = close + 1;
  }
  return out;
}

std::vector<Declaration> parseDeclarations(std::string_view block)
{
  std::vector<Declaration> out;
  size_t at = 0;
  while (at < block.size())
  {
    size_t end = findTopLevel(block, at, ";");
    if (end == std::string_view::npos)
      end = block.size();
    std::string_view decl = block.substr(at, end - at);
    at = end + 1;
    size_t colon = decl.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view name = trim(decl.substr(0, colon));
    std::string_view value = trim(decl.substr(colon + 1));
    if (name.empty() || value.empty())
      continue;
    Declaration d;
    // The last '!' followed by "important" in any case, spaces allowed: "red ! IMPORTANT" gives
    // value "red", important.
    size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && equalsNoCase(trim(value.substr(bang + 1)), "important"))
    {
      d.important = true;
      value = trim(value.substr(0, bang));
      if (value.empty())
        continue;
    }
    d.name = asciiLower(name);
    d.value = std::string(value);
    out.push_back(std::move(d));
  }
  return out;
}

StyleSheet parseStyleSheet(std::string_view text)
{
  StyleSheet sheet;
  std::string css = withoutComments(text);
  std::string_view s(css);
  size_t at = 0;
  // Set by every block, at-rule blocks included, so an @import after an @media block is not
  // counted.
  bool sawRule = false;
  while (at < s.size())
  {
    // A stray '}' is found here as a stop and skipped like a ';'.
    size_t stop = findTopLevel(s, at, "{;}");
    if (stop == std::string_view::npos)
      break;
    std::string_view prelude = trim(s.substr(at, stop - at));
    if (s[stop] != '{')
    {
      // An at-rule without a block, or a stray character. An @import counts only before the
      // first rule, as in CSS.
      if (!sawRule && prelude.size() > 7 && equalsNoCase(prelude.substr(0, 7), "@import"))
        if (std::string ref = importReference(prelude.substr(7)); !ref.empty())
          sheet.imports.push_back(std::move(ref));
      at = stop + 1;
      continue;
    }
    size_t end = skipBlock(s, stop);
    sawRule = true;
    if (!prelude.empty() && prelude.front() != '@')
    {
      // close is the index of the block's '}'; for a '{' that is the last character, close stays
      // at stop + 1 and the body is empty.
      size_t close = end > stop + 1 ? end - 1 : stop + 1;
      std::string_view body = s.substr(stop + 1, close - (stop + 1));
      std::vector<Declaration> declarations = parseDeclarations(body);
      // Only values with '(' are scanned; a repeated reference keeps its first position.
      for (auto &d : declarations)
        if (d.value.find('(') != std::string::npos)
          for (auto &ref : urlsOf(d.value))
            if (std::find(sheet.urls.begin(), sheet.urls.end(), ref) == sheet.urls.end())
              sheet.urls.push_back(std::move(ref));
      // A rule whose selector is rejected is dropped, but the references of its declarations are
      // already collected.
      if (auto selectors = parseSelectorList(prelude))
        sheet.rules.push_back(StyleRule{std::move(*selectors), std::move(declarations)});

    }
    at = end;
  }
  return sheet;
}
}  // namespace uikit

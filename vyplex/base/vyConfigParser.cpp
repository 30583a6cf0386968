/*
 * Reads configuration text into a VyConfig map with a byte-at-a-time state machine kept in the
 * scanner member. Entries are key = value lines. Lines starting with # or ; go to directive, which
 * handles the #ifdef/#ifndef/#elif/#else/#endif conditions, #undef and #include; other such lines
 * are comments. Entries, #undef and #include take effect only when applies() holds, and the
 * condition member changed by the directives must be back at COND_NONE at the end. include reads
 * another file with a new parser that inherits the chain of including files.
 */
#include "vyplex/base/vyConfigParser.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
// Includes nest at most this deep, whatever the names.
const size_t max_include_depth = 32;

// A NUL byte counts as a blank, like space, tab and the line ends.
bool is_blank(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool is_key_char(uint8_t c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ',';
}

bool is_line_end(uint8_t c) { return c == '\n' || c == '\r'; }

// Tokens at every space and tab; consecutive blanks and a blank at the end give empty
// tokens.
std::vector<std::string> tokens_of(std::string_view line)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i)
  {
    if (i == line.size() || line[i] == ' ' || line[i] == '\t')
    {
      out.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// #ifdef asks whether the key has at least one value; a stored empty string still counts as
// defined.
bool is_defined(const VyConfig::Map &map, const std::string &key)
{
  auto it = map.find(key);
  return it != map.end() && !it->second.empty();
}

// The identity of a file for the include-cycle check.
std::string file_identity(const VyPath &path)
{
  // realpath resolves links and relative parts, so two spellings of one file compare equal; a path
  // that does not resolve, such as a missing file, is compared as written.
  char *real = realpath(path.c_str(), nullptr);
  if (!real)
    return path.str();
  std::string out(real);
  free(real);
  return out;
}

void store(VyConfig::Map &map, const std::string &key, const uint8_t *begin, const uint8_t *end)
{
  // Trailing spaces, tabs and NULs are dropped; leading ones never enter the value, because
  // SCAN_AFTER_EQ skips them.
  while (end > begin && is_blank(end[-1]))
    --end;
  map[key].insert(std::string(reinterpret_cast<const char *>(begin), end - begin));
}
} // namespace

bool VyConfigParser::parse(const std::vector<uint8_t> &text, VyConfig::Map &map, const VyPath &baseFolder)
{
  if (text.empty())
    return true;
  const uint8_t *data = text.data();
  const size_t size = text.size();
  size_t mark = 0; // start of the line, key or value being scanned
  std::string key;
  for (cursor = 0; cursor < size; ++cursor)
  {
    const uint8_t c = data[cursor];
    switch (scanner)
    {
      case SCAN_ENTRY:
        if (is_blank(c))
          break;
        // Comment and directive lines are both collected whole and handed to directive, which
        // ignores words it does not know.
        if (c == '#' || c == ';')
          mark = cursor, scanner = SCAN_LINE;
        else if (is_key_char(c))
          mark = cursor, scanner = SCAN_KEY;
        else
        {
          vy_log("Unexpected character %c in state %d", c, int(scanner));
          return false;
        }
        break;
      case SCAN_LINE:
        // With CRLF endings the CR ends the line, and the LF is then skipped as a blank in
        // SCAN_ENTRY.
        if (is_line_end(c))
        {
          std::string_view line(reinterpret_cast<const char *>(data + mark), cursor - mark);
          if (!directive(line, map, baseFolder))
            return false;
          scanner = SCAN_ENTRY;
        }
        break;
      case SCAN_KEY:
        if (is_key_char(c))
          break;
        // E.g. "url = x" ends the key at the space and waits for '=' in SCAN_AFTER_KEY; "url=x"
        // goes straight to SCAN_AFTER_EQ.
        if (is_blank(c) || c == '=')
        {
          key.assign(reinterpret_cast<const char *>(data + mark), cursor - mark);
          scanner = c == '=' ? SCAN_AFTER_EQ : SCAN_AFTER_KEY;
        }
        else
        {
          vy_log("Unexpected character %c in state %d", c, int(scanner));
          return false;
        }
        break;
      case SCAN_AFTER_KEY:
        if (is_blank(c))
          break;
        if (c != '=')
        {
          vy_log("Unexpected character %c in state %d", c, int(scanner));
          return false;
        }
        scanner = SCAN_AFTER_EQ;
        break;
      case SCAN_AFTER_EQ:
        // Blanks here include line ends, so "a =" followed by a line "b = c" stores key a with
        // value "b = c".
        if (!is_blank(c))
          mark = cursor, scanner = SCAN_VALUE;
        break;
      case SCAN_VALUE:
        if (is_line_end(c))
        {
          // An entry outside an active condition is still scanned but not stored; key is cleared
          // either way.
          if (applies())
            store(map, key, data + mark, data + cursor);
          key.clear();
          scanner = SCAN_ENTRY;
        }
        break;
    }
  }

  // Text that ends without a line end finishes its pending line, entry or value here.
  switch (scanner)
  {
    case SCAN_LINE:
      if (!directive(std::string_view(reinterpret_cast<const char *>(data + mark), size - mark), map, baseFolder))
        return false;
      break;
    case SCAN_AFTER_EQ:
      // A text that ends while still after '=', e.g. a last line "key =" with its newline, stores
      // the empty string.
      if (applies())
        map[key].insert(std::string());
      break;
    case SCAN_VALUE:
      if (applies())
        store(map, key, data + mark, data + size);
      break;
    case SCAN_KEY:
    case SCAN_AFTER_KEY:
      vy_log("Unexpected end of buffer in state %d", int(scanner));
      return false;
    default: break;
  }
  // An unclosed condition fails the whole parse, although entries read before it are already in
  // the map.
  if (condition != COND_NONE)
  {
    vy_log("Closing #endif lost");
    return false;
  }
  return true;
}

bool VyConfigParser::directive(std::string_view line, VyConfig::Map &map, const VyPath &baseFolder)
{
  std::vector<std::string> tokens = tokens_of(line);
  // tokens_of always returns at least one token, so tokens[0] exists; splitting happens at single
  // blanks, so "#ifdef  x" (two spaces) gives an empty second token as its argument.
  const std::string &word = tokens[0];
  const bool has_arg = tokens.size() >= 2;
  const std::string arg = has_arg ? tokens[1] : std::string();

  if (word == "#ifdef" || word == "#ifndef")
  {
    if (!has_arg)
      return true;
    // Conditions do not nest: a second #ifdef inside an open block fails the parse.
    if (condition != COND_NONE)
    {
      vy_log("Unexpected %s before closing #endif", word.c_str());
      return false;
    }
    bool defined = is_defined(map, arg);
    // COND_ACTIVE when the test holds (#ifdef of a defined key, #ifndef of an undefined one);
    // otherwise COND_PENDING, for a later #elif or #else.
    condition = defined == (word == "#ifdef") ? COND_ACTIVE : COND_PENDING;
  }
  else if (word == "#elif")
  {
    if (!has_arg)
      return true;
    if (condition == COND_NONE)
    {
      vy_log("Unexpected #elif");
      return false;
    }
    // Only a block still waiting can become active; once one branch has been active, the rest
    // become COND_DONE.
    if (condition == COND_PENDING)
      condition = is_defined(map, arg) ? COND_ACTIVE : COND_PENDING;
    else
      condition = COND_DONE;
  }
  else if (word == "#else")
  {
    if (condition == COND_NONE)
    {
      vy_log("Unexpected #else");
      return false;
    }
    condition = condition == COND_PENDING ? COND_ACTIVE : COND_DONE;
  }
  else if (word == "#endif")
  {
    if (condition == COND_NONE)
    {
      vy_log("Unexpected #endif");
      return false;
    }
    condition = COND_NONE;
  }
  else if (word == "#undef")
  {
    // The key goes with all its values, so a later #ifdef sees it as undefined.
    if (has_arg && applies())
      map.erase(arg);
  }
  else if (word == "#include")
  {
    // A failed include is only logged inside include, and it never fails the including text.
    if (has_arg && applies())
      include(arg, map, baseFolder);
  }
  return true;
}

void VyConfigParser::include(const std::string &arg, VyConfig::Map &map, const VyPath &baseFolder)
{
  std::string name = arg;
  // Quotes are stripped only when the same quote is at both ends: "a.cfg" and 'a.cfg' both give
  // a.cfg.
  if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
    name = name.substr(1, name.size() - 2);
  if (name.empty())
    return;
  VyPath path = baseFolder.join(name);
  // A file that includes itself, directly or through others, is read once per chain.
  std::string identity = file_identity(path);
  // includers lists the files above this one in the chain; finding this file there, or a chain
  // already max_include_depth long, stops the include.
  if (includers.size() >= max_include_depth ||
      std::find(includers.begin(), includers.end(), identity) != includers.end())
  {
    vy_log("Couldn't include config file %s recursively", path.c_str());
    return;
  }
  std::vector<uint8_t> text;
  if (!vy_read_file(path, text))
  {
    vy_log("Couldn't include config file %s", path.c_str());
    return;
  }
  VyConfigParser nested;
  nested.includers = includers;
  nested.includers.push_back(identity);
  // The nested result is ignored: a fault in an included file ends only that file's parse and
  // keeps what it stored, and its own includes resolve against its folder.
  nested.parse(text, map, path.getParent());
}

bool VyConfig::loadFile(const VyPath &path)
{
  std::vector<uint8_t> text;
  if (!vy_read_file(path, text))
    return false;
  // The map is emptied only after the read succeeds, so an unreadable file keeps the old options.
  map_.clear();
  return VyConfigParser().parse(text, map_, path.getParent());
}

bool VyConfig::loadFileWithDefines(const VyPath &path, const std::set<std::string> &defines)
{
  // Here the map is emptied before the read, so a failed read leaves just the defines.
  map_.clear();
  for (const std::string &name : defines)
    map_[name].insert("1");
  std::vector<uint8_t> text;
  if (!vy_read_file(path, text))
    return false;
  return VyConfigParser().parse(text, map_, path.getParent());
}

bool VyConfig::parseBuffer(const std::vector<uint8_t> &text, const VyPath &baseFolder, bool clear)
{
  if (clear)
    map_.clear();
  return VyConfigParser().parse(text, map_, baseFolder);
}

bool VyConfig::parseBuffer(const std::vector<uint8_t> &text, bool clear)
{
  return parseBuffer(text, VyPath(), clear);
}

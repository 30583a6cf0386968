/*
 * Implements VyPath's normal form and the operations on it. The public constructors and assign run
 * normalize, which expands a leading '~' and then calls normalizeSeparators. Pieces of an existing
 * path go through piece, which skips the '~' step, and raw keeps text untouched. Composite
 * operations such as join, getName, getParent, ancestors and makeRelative build their results from
 * these helpers, so a '~' inside a path is never expanded a second time. Component-wise operations
 * split on '/' with vy_split_char, where an absolute path yields an empty first component; mask
 * tests use fnmatch, and VyPathLessNoCase gives the case-blind sort order.
 */
#include "vyplex/base/vyPath.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/base/vyStrings.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fnmatch.h>
#include <list>

namespace
{
bool fn_match(const std::string &mask, const std::string &text)
{
  // A nonzero fnmatch result covers both a failed match and an error, and both read as false.
  return fnmatch(mask.c_str(), text.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
}

// Position of the extension's '.', or npos: the last '.', when it is not the first
// byte and lies after the last '/'.
size_t extension_dot(const std::string &text)
{
  // Examples: "a.tar.gz" gives the last dot (extension "gz"), ".profile" gives npos because the
  // dot is the first byte, and "a.b/c" gives npos because the dot lies in a folder name.
  size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return std::string::npos;
  size_t slash = text.rfind('/');
  if (slash != std::string::npos && slash > dot)
    return std::string::npos;
  return dot;
}

std::string name_part(const std::string &text)
{
  size_t slash = text.rfind('/');
  // Without a '/', the whole text is the name: "a/b.txt" gives "b.txt", and "b.txt" stays "b.txt".
  return slash == std::string::npos ? text : text.substr(slash + 1);
}
} // namespace

VyPath::VyPath(const std::string &t) : text(t) { normalize(); }

VyPath::VyPath(const char *t) : text(t ? t : "") { normalize(); }

VyPath VyPath::raw(std::string t)
{
  VyPath p;
  p.text = std::move(t);
  return p;
}

VyPath VyPath::piece(std::string t)
{
  VyPath p;
  p.text = std::move(t);
  p.normalizeSeparators();
  return p;
}

VyPath &VyPath::assign(const std::string &t)
{
  text = t;
  normalize();
  return *this;
}

void VyPath::normalize()
{
  // Only a '~' at the very start is expanded: the text after it is appended to the home folder,
  // with a '/' added when the home folder does not end in one, and a lone "~" becomes the home
  // folder itself.
  if (!text.empty() && text[0] == '~')
  {
    std::string rest = text.substr(1);
    std::string home = vy_home_folder().str();
    text = home;
    if (!rest.empty())
    {
      if (!text.empty() && text.back() != '/')
        text += '/';
      text += rest;
    }
  }
  normalizeSeparators();
}

void VyPath::normalizeSeparators()
{
  for (char &c : text)
    if (c == '\\')
      c = '/';
  // Only one trailing '/' is removed, and a one-byte text keeps it, so "/" stays the root while
  // "a/" becomes "a".
  if (text.size() >= 2 && text.back() == '/')
    text.pop_back();
  // A bare "./" of two bytes is kept; "./a" becomes "a", and only one leading "./" is dropped.
  if (text.size() >= 3 && text[0] == '.' && text[1] == '/')
    text.erase(0, 2);
}

VyPath VyPath::join(const std::string &other) const
{
  VyPath out = *this;
  // piece normalises `other` without '~' expansion, so joining "~x" appends a folder literally
  // named "~x".
  out.append(piece(other));
  return out;
}

VyPath &VyPath::append(const VyPath &other)
{
  if (other.text.empty())
    return *this;
  if (!text.empty() && text.back() != '/')
    text += '/';
  text += other.text;
  normalizeSeparators(); // the other is a path already: its '~' was dealt with

  return *this;
}

VyPath &VyPath::prepend(const VyPath &base)
{
  // Example: "c" prepended with "a/b" becomes "a/b/c"; this path is replaced only once the result
  // is complete.
  VyPath out = base;
  out.append(*this);
  *this = std::move(out);
  return *this;
}

VyPath VyPath::resolve(const VyPath &base, const std::string &other)
{
  // An absolute `other` is taken raw, without normalising, so any backslashes or trailing '/' in
  // it survive.
  if (!other.empty() && other[0] == '/')
    return raw(other);
  return base.join(other);
}

VyPath VyPath::root() { return raw("/"); }

VyPath VyPath::getName() const
{
  // The root has no name; any other text gives the part after its last '/'.
  if (text == "/")
    return VyPath();
  return piece(name_part(text));
}

VyPath VyPath::getParent() const
{
  // Examples: "a" gives an empty path, "/a" gives the root, and "a/b/c" gives "a/b".
  size_t slash = text.rfind('/');
  if (slash == std::string::npos)
    return VyPath();
  if (slash == 0)
    return root();
  return piece(text.substr(0, slash));
}

VyPath VyPath::stripFirstPart() const
{
  // Drops everything up to and including the first '/': "a/b/c" gives "b/c", "/a/b" gives "a/b",
  // and a text without '/' gives an empty path.
  size_t slash = text.find('/');
  if (slash == std::string::npos)
    return VyPath();
  return piece(text.substr(slash + 1));
}

void VyPath::stripTrailingSlash()
{
  if (!text.empty() && text.back() == '/')
    text.pop_back();
}

std::string VyPath::getExtension() const
{
  size_t dot = extension_dot(text);
  return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

VyPath VyPath::withoutExtension() const
{
  size_t dot = extension_dot(text);
  // Without an extension the path is returned as it is; "a/b.txt" gives "a/b".
  return dot == std::string::npos ? *this : piece(text.substr(0, dot));
}

VyPath &VyPath::setExtension(const std::string &extension)
{
  VyPath stem = withoutExtension();
  // The stem differs from the text only when an extension was present, which is then cut off.
  if (stem.differsNoCase(text))
    text = stem.text;
  // A leading '.' in `extension` is accepted: "log" and ".log" both turn "a.txt" into "a.log", and
  // an empty extension leaves a trailing '.'.
  if (extension.empty() || extension[0] != '.')
    text += '.';
  text += extension;
  return *this;
}

bool VyPath::equalsNoCase(const VyPath &other) const { return vy_equals_no_case(text, other.text); }

// `other` is normalised through the constructor first, so backslashes or a trailing '/' in it do
// not count against equality.
bool VyPath::differsNoCase(const std::string &other) const { return !vy_equals_no_case(text, VyPath(other).text); }

bool VyPath::matches(const std::string &mask) const { return fn_match(VyPath(mask).text, text); }

bool VyPath::matchesMask(const VyPath &mask) const { return fn_match(mask.text, text); }

bool VyPath::nameMatches(const std::string &mask) const { return fn_match(VyPath(mask).text, name_part(text)); }

bool VyPath::nameMatchesMask(const std::string &mask) const { return fn_match(mask, name_part(text)); }

std::vector<VyPath> VyPath::ancestors() const
{
  std::vector<std::string> parts = vy_split_char(text, '/');
  // Only an empty text splits into no parts, and it yields a single empty path.
  if (parts.empty())
    return {*this};
  std::vector<VyPath> out;
  // For "/a/b" the parts are "", "a" and "b": appending the empty first part changes nothing, so
  // the first entry is the root itself.
  VyPath acc = isAbsolute() ? root() : VyPath();
  for (const std::string &part : parts)
  {
    acc.append(piece(part));
    out.push_back(acc);
  }
  return out;
}

bool VyPath::isAncestorOf(const VyPath &other) const
{
  std::vector<std::string> mine = vy_split_char(text, '/');
  std::vector<std::string> theirs = vy_split_char(other.text, '/');
  // Components compare byte for byte, so "a" is not an ancestor of "ab/c"; a path counts as its
  // own ancestor, and an empty path is an ancestor of nothing.
  if (mine.empty() || theirs.size() < mine.size())
    return false;
  for (size_t i = 0; i < mine.size(); ++i)
    if (mine[i] != theirs[i])
      return false;
  return true;
}

VyPath &VyPath::makeRelative(const VyPath &base)
{
  std::vector<std::string> mine = vy_split_char(text, '/');
  std::vector<std::string> theirs = vy_split_char(base.text, '/');
  size_t common = 0;
  // Example: "a/b/c" relative to "a/x" shares one component, adds one ".." for "x" and then "b"
  // and "c", giving "../b/c"; equal paths give an empty path.
  while (common < mine.size() && common < theirs.size() && mine[common] == theirs[common])
    ++common;
  VyPath out;
  for (size_t i = common; i < theirs.size(); ++i)
    out.append(raw(".."));
  for (size_t i = common; i < mine.size(); ++i)
    out.append(piece(mine[i]));
  *this = std::move(out);
  return *this;
}

VyPath VyPath::relativeTo(const VyPath &base) const
{
  VyPath out = *this;
  out.makeRelative(base);
  return out;
}

VyPath &VyPath::canonicalize()
{
  if (text.empty())
    return *this;
  bool absolute = isAbsolute();
  std::list<std::string> kept;
  for (const std::string &part : vy_split_char(text, '/'))
  {
    if (part == ".")
      continue;
    if (part == "..")
    {
      // A relative path keeps the ".." components that have nothing left to remove;
      // an absolute one never goes above its root.
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  // The join skips the separator while its output is still empty, so the empty first component of
  // an absolute path adds nothing, and the root '/' is put back on the next line.
  std::string joined = vy_join_list_char(kept, '/');
  text = absolute ? "/" + joined : joined;
  return *this;
}

bool VyPathLessNoCase::operator()(const VyPath &a, const VyPath &b) const
{
  const std::string &x = a.str(), &y = b.str();
  size_t n = std::min(x.size(), y.size());
  size_t i = 0;
  // Paths in one set share long prefixes: skip equal bytes eight at a time.
  for (uint64_t wx, wy; i + 8 <= n; i += 8)
  {
    memcpy(&wx, x.data() + i, 8);
    memcpy(&wy, y.data() + i, 8);
    // Equal words hold equal bytes, which stay equal after lowering, so skipping them cannot
    // change the order; a differing word is rescanned byte by byte from its start below.
    if (wx != wy)
      break;
  }
  for (; i < n; ++i)
  {
    // The first pair of bytes that differs after vy_lower decides, compared as unsigned values.
    const uint8_t cx = vy_lower(uint8_t(x[i])), cy = vy_lower(uint8_t(y[i]));
    if (cx != cy)
      return cx < cy;
  }
  // On a common prefix the shorter path sorts first, so "a" comes before "a/b".
  return x.size() < y.size();
}

std::string vy_to_slashes(const std::string &text) { return vy_replace_char(text, '\\', '/'); }

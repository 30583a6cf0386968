// VyPath: the updater library's path string, always held in one normal form:
// '/' as the only separator, no trailing '/' (except the root), a leading '~'
// replaced by the home folder and one leading "./" dropped. Paths compare and sort
// without regard to letter case (VyPathLessNoCase); the relative-path operations
// compare components byte for byte.
#pragma once

#include <string>
#include <vector>

class VyPath
{
public:
  VyPath() = default;
  VyPath(const std::string &text);
  VyPath(const char *text);

  VyPath &assign(const std::string &text);
  VyPath &operator=(const std::string &text) { return assign(text); }
  VyPath &operator=(const char *text) { return assign(text ? std::string(text) : std::string()); }

  void normalize();

  // A copy of this path with `other` appended.
  VyPath join(const std::string &other) const;
  // Appends with exactly one '/' added between (none when this path ends with '/' or
  // is empty); slashes of `other` are kept. An empty `other` changes nothing.
  VyPath &append(const VyPath &other);
  VyPath &operator/=(const VyPath &other) { return append(other); }
  // This path becomes `base` joined with this path.
  VyPath &prepend(const VyPath &base);
  // `other` unchanged when it starts with '/', else `base` joined with it.
  static VyPath resolve(const VyPath &base, const std::string &other);
  static VyPath root();

  bool isAbsolute() const { return !text.empty() && text[0] == '/'; }
  VyPath getName() const;
  VyPath getParent() const;
  VyPath stripFirstPart() const;
  void stripTrailingSlash();

  std::string getExtension() const;
  VyPath withoutExtension() const;
  VyPath &setExtension(const std::string &extension);

  bool equalsNoCase(const VyPath &other) const;
  bool differsNoCase(const std::string &other) const;

  // fnmatch with FNM_NOESCAPE | FNM_CASEFOLD, without FNM_PATHNAME ('*' crosses '/').
  bool matches(const std::string &mask) const;      // mask normalised first; whole path
  bool matchesMask(const VyPath &mask) const;       // mask used unchanged; whole path
  bool nameMatches(const std::string &mask) const;  // mask normalised first; name part
  bool nameMatchesMask(const std::string &mask) const; // mask used unchanged; name part

  // a/b/c gives a, a/b, a/b/c; /a/b gives /, /a, /a/b.
  std::vector<VyPath> ancestors() const;
  bool isAncestorOf(const VyPath &other) const;
  VyPath &makeRelative(const VyPath &base);
  VyPath relativeTo(const VyPath &base) const;
  // Resolves "." and ".." components textually; ".." never leads above the root.
  VyPath &canonicalize();

  const std::string &str() const { return text; }
  const char *c_str() const { return text.c_str(); }
  size_t size() const { return text.size(); }
  bool empty() const { return text.empty(); }
  operator const std::string &() const { return text; }

  friend bool operator==(const VyPath &a, const VyPath &b) { return a.text == b.text; }

private:
  // Sets the text as it is, without normalising.
  static VyPath raw(std::string text);
  // Normalises a piece of an existing path: everything but the '~' expansion, since a
  // '~' inside a path is an ordinary name.
  static VyPath piece(std::string text);
  void normalizeSeparators();

  std::string text;
};

// Orders paths byte by byte after tolower, as unsigned values; on a common prefix the
// shorter path comes first.
struct VyPathLessNoCase
{
  bool operator()(const VyPath &a, const VyPath &b) const;
};

// A copy with every backslash replaced by '/'.
std::string vy_to_slashes(const std::string &text);

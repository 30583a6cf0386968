// Names of the mount table: the normal form of a resource name and its case-insensitive order.
//
// Normal form: every '\' becomes '/', repeated '/' fold into one, "." components and a trailing
// '/' are dropped ("./a\\b/" is "a/b"). A name that is empty after that, that holds a zero byte,
// that starts with '/' or holds a ".." component has no normal form: such names are never
// mounted and never found, so nothing mounted under a prefix can reach above it.
// Names compare byte by byte after tolower; on a common prefix the shorter sorts first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::optional<std::string> normalize_mount_name(std::string_view name);

// The name of an entry mounted under a prefix: the normal form of prefix + '/' + entry (the
// entry's alone when the prefix is empty or "."). Empty when either part has no normal form
// (an empty prefix is allowed, an empty entry is not).
std::optional<std::string> join_mount_name(std::string_view prefix, std::string_view entry);

struct MountNameLess
{
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// A validating, copy-free view over bencoded bytes. The manifest reader walks the
// ".vyp" file through it instead of building a value tree: every value is a span of
// the input, read on demand with the value tree's conversions (a string as its bytes,
// an integer in decimal; an integer as itself, a string's leading decimal number).
//
// validate() checks one whole value, including its nesting depth, before anything
// else looks at it; after that the member walks only step over bytes already checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct VydBenSpan
{
  const uint8_t *data = nullptr;
  size_t size = 0; // 0: absent

  bool present() const { return size != 0; }
  bool isDict() const { return size && data[0] == 'd'; }
  bool isList() const { return size && data[0] == 'l'; }
  bool isInt() const { return size && data[0] == 'i'; }
  bool isString() const { return size && data[0] >= '0' && data[0] <= '9'; }
};

namespace vydben
{
// Deepest nesting accepted in a manifest or side file.
constexpr int kMaxDepth = 64;

// Checks the value starting at data (at most size bytes) and returns its span; an
// absent span when the bytes are not one well-formed value. Bytes after it are ignored.
VydBenSpan validate(const uint8_t *data, size_t size, int maxDepth = kMaxDepth);

// Conversions of a checked value.
std::string_view stringView(VydBenSpan v);      // a string's bytes, else empty
std::string asString(VydBenSpan v);             // string bytes or the integer in decimal
int64_t asInt(VydBenSpan v);                    // integer, a string's leading number, else 0

// Walks the members of a checked dictionary (f(key, value)) or the elements of a
// checked list (f(value)). Anything else has no members.
template <class F> void forEachMember(VydBenSpan dict, F &&f);
template <class F> void forEachElement(VydBenSpan list, F &&f);
// Walks the members of the checked dictionary starting at p; returns the end of it.
template <class F> const uint8_t *walkMembers(const uint8_t *p, F &&f);
// The value of a key (the last one when the key is repeated); absent when missing.
VydBenSpan find(VydBenSpan dict, std::string_view key);
// Number of elements of a checked list.
size_t count(VydBenSpan list);

// Length of the checked value starting at p (internal, used by the walks).
size_t skipChecked(const uint8_t *p);
std::string_view keyAt(const uint8_t *&p);
} // namespace vydben

template <class F> void vydben::forEachMember(VydBenSpan dict, F &&f)
{
  if (dict.isDict())
    walkMembers(dict.data, f);
}

template <class F> const uint8_t *vydben::walkMembers(const uint8_t *p, F &&f)
{
  ++p; // 'd'
  while (*p != 'e')
  {
    std::string_view key = keyAt(p);
    VydBenSpan value{p, skipChecked(p)};
    p += value.size;
    f(key, value);
  }
  return p + 1;
}

template <class F> void vydben::forEachElement(VydBenSpan list, F &&f)
{
  if (!list.isList())
    return;
  const uint8_t *p = list.data + 1;
  while (*p != 'e')
  {
    VydBenSpan value{p, skipChecked(p)};
    p += value.size;
    f(value);
  }
}

/*
 * Reads an image's pixel size from the first bytes of PNG, GIF, JPEG, BMP and WebP data, and from
 * the start tag of SVG text. imageSize tests each format's signature in turn and reads fixed
 * header offsets. It hands JPEG to a walker that looks for the frame header, and SVG to one that
 * reads the width, height and viewBox attributes. Every result passes through sized, which turns a
 * zero or oversized side into {0, 0}.
 */
#include "platform/uikit/imageSize.h"

#include <cstdlib>
#include <string>

namespace uikit
{
namespace
{
// Big-endian (be) and little-endian (le) readers of 16, 24 and 32 bits starting at at; the
// callers' size tests keep the reads in range.
uint32_t be16(std::string_view b, size_t at) { return uint32_t((unsigned char)b[at]) << 8 | (unsigned char)b[at + 1]; }
uint32_t be32(std::string_view b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
uint32_t le16(std::string_view b, size_t at) { return uint32_t((unsigned char)b[at + 1]) << 8 | (unsigned char)b[at]; }
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | uint32_t((unsigned char)b[at + 2]) << 16; }
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The largest side accepted: 65536 pixels.
constexpr uint32_t kMaxSide = 1u << 16;

ImageSize sized(uint32_t w, uint32_t h)
{
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide)
    return {};
  return ImageSize{int32_t(w), int32_t(h)};
}

// Starts after the first two bytes and steps from segment to segment. A repeated prefix byte is
// padding, standalone markers advance by two, and every other segment is skipped by its 16-bit
// length, which counts itself and so must be at least 2. The first frame header holds the height
// at +5 and the width at +7.
ImageSize jpeg(std::string_view b)
{
  size_t at = 2;
  // at + 9 < size keeps the read of the width at at+7 and at+8 in range.
  while (at + 9 < b.size())
  {
    if ((unsigned char)b[at] != 0xFF)
      return {};
    unsigned char marker = (unsigned char)b[at + 1];
    if (marker == 0xFF)
    {
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
    {
      at += 2;
      continue;
    }
    uint32_t length = be16(b, at + 2);
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame)
      return sized(be16(b, at + 7), be16(b, at + 5));
    if (length < 2)
      return {};
    // For example, a segment at 20 with length 16 moves at to 38, where the next marker begins.
    at += 2 + length;
  }
  return {};
}

// A length of an SVG's width or height attribute in pixels (plain numbers and "px"); 0 for
// percentages and other units.
double svgLength(std::string_view value)
{
  std::string text(value);
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Unparsed, zero or negative numbers give 0; "12" and "12px" both give 12, while "50%" and "3em"
  // give 0.
  if (end == text.c_str() || v <= 0)
    return 0;
  std::string unit(end);
  return unit.empty() || unit == "px" ? v : 0;
}

// The value of an attribute of the <svg> start tag, or empty.
std::string_view svgAttribute(std::string_view tag, std::string_view name)
{
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos)
  {
    // The name must follow whitespace, so "height" inside "data-height" or inside another
    // attribute's value does not count.
    bool startsWord = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t' || tag[at - 1] == '\r');
    size_t i = at + name.size();
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\n' || tag[i] == '\t'))
      ++i;
    if (startsWord && i + 1 < tag.size() && tag[i] == '=')
    {
      ++i;
      while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\n' || tag[i] == '\t'))
        ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\''))
      {
        // The value runs to the next copy of the quote that opened it; an unclosed quote lets the
        // search move on.
        size_t close = tag.find(tag[i], i + 1);
        if (close != std::string_view::npos)
          return tag.substr(i + 1, close - i - 1);
      }
    }
    at += name.size();
  }
  return {};
}

ImageSize svg(std::string_view b)
{
  size_t open = b.find("<svg");
  if (open == std::string_view::npos)
    return {};
  size_t close = b.find('>', open);
  // The tag runs from "<svg" to the first '>', or to the end of the text when there is none.
  std::string_view tag = b.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open);
  double w = svgLength(svgAttribute(tag, "width"));
  double h = svgLength(svgAttribute(tag, "height"));
  if (w <= 0 || h <= 0)
  {
    // Without both sizes, the view box gives them (or their ratio).
    std::string box(svgAttribute(tag, "viewBox"));
    double v[4] = {0, 0, 0, 0};
    const char *p = box.c_str();
    // Exactly four numbers separated by commas or spaces are needed; fewer than four gives {0, 0}.
    for (double &x : v)
    {
      char *end = nullptr;
      x = std::strtod(p, &end);
      if (end == p)
        return {};
      p = end;
      while (*p == ',' || *p == ' ')
        ++p;
    }
    if (v[2] <= 0 || v[3] <= 0)
      return {};
    // For example, width 200 with viewBox "0 0 100 50" gives a height of 200*50/100 = 100; with
    // neither attribute, the box's 100 by 50 is used as it stands.
    if (w > 0)
      h = w * v[3] / v[2];
    else if (h > 0)
      w = h * v[2] / v[3];
    else
    {
      w = v[2];
      h = v[3];
    }
  }
  // Adding 0.5 rounds to the nearest pixel: 99.6 becomes 100.
  return sized(uint32_t(w + 0.5), uint32_t(h + 0.5));
}
}  // namespace

ImageSize imageSize(std::string_view b)
{
  // After the PNG signature and the IHDR chunk name, the width and height are big-endian words at
  // 16 and 20.
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && b.substr(12, 4) == "IHDR")
    return sized(be32(b, 16), be32(b, 20));
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return sized(le16(b, 6), le16(b, 8));
  if (b.size() >= 4 && (unsigned char)b[0] == 0xFF && (unsigned char)b[1] == 0xD8)
    return jpeg(b);
  if (b.size() >= 26 && b.substr(0, 2) == "BM")
  {
    int32_t h = int32_t(le32(b, 22));
    // A negative height counts by its magnitude; int64_t keeps the negation of the smallest
    // int32_t in range.
    return sized(le32(b, 18), uint32_t(h < 0 ? -int64_t(h) : h));
  }
  if (b.size() >= 30 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
  {
    std::string_view chunk = b.substr(12, 4);
    // VP8X stores the width and height minus one, as 24-bit fields at 24 and 27.
    if (chunk == "VP8X")
      return sized(le24(b, 24) + 1, le24(b, 27) + 1);
    if (chunk == "VP8L" && (unsigned char)b[20] == 0x2F)
    {
      // VP8L packs the width and height minus one as two 14-bit fields after the byte at 20.
      uint32_t bits = le32(b, 21);
      return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8 ")
      return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  // SVG is text, so it is tried last, after every binary signature, and is recognised by "<svg"
  // within the first 4096 bytes.
  std::string_view head = b.substr(0, 4096);
  if (head.find("<svg") != std::string_view::npos)
    return svg(b);
  return {};
}
}  // namespace uikit

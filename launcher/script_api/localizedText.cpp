/*
 * Expands "@loc:" placeholders in page text into one file-scope result buffer and hands out memory
 * streams over that buffer. localize_text finds each placeholder, looks its key up in the loaded
 * table and appends the translation escaped by append_as_text, or the interned key when absent.
 * The two loader makers feed it bytes from a memory stream or from any input stream, then wrap
 * result_buffer in place without copying it. Each stream therefore reads the buffer only until the
 * next substitution replaces it.
 */
#include "launcher/script_api/localizedText.h"

#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/ioSys/genIo.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr std::string_view PLACEHOLDER = "@loc:";
// Cap on the doubling read request of make_localized_loader_from_stream.
constexpr size_t MAX_STREAM_READ = 20971520;

// Replaced as a whole by each localize_text call; streams made over it point into its storage.
std::string result_buffer;

// Appends the text as HTML character data (also safe inside a quoted attribute value).
void append_as_text(std::string &out, const char *text)
{
  // Stops at the text's zero byte, so a translation is taken as a C string.
  for (const char *p = text; *p; ++p)
    switch (*p)
    {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *p; break;
    }
}
} // namespace

const char *localized_key_text(const char *key)
{
  if (LocTextRef ref = loc_find_key(key, false))
    return loc_key_text(ref);
  return loc_intern_fallback_text(key);
}

void localize_text(std::string_view input, bool quoteSafe)
{
  // The placeholder search ends at the first zero byte; the copy of the rest does not.
  const std::string_view searchable =
    input.empty() ? input : input.substr(0, strnlen(input.data(), input.size()));
  size_t found = searchable.find(PLACEHOLDER);
  if (found == std::string_view::npos)
  {
    // No placeholder: the whole input is copied, bytes after a zero byte included.
    result_buffer.assign(input.data(), input.size());
    return;
  }
  std::string out;
  // Room for 50% growth, since translations may be longer than their keys; 100 input bytes reserve
  // 150.
  out.reserve(input.size() + input.size() / 2);
  std::string key;
  size_t copyPos = 0;
  while (found != std::string_view::npos)
  {
    size_t keyStart = found + PLACEHOLDER.size();
    // The closing '@' is searched from the key's start, so "@loc:@" yields an empty key.
    size_t close = searchable.find('@', keyStart);
    if (close == std::string_view::npos)
      break; // not a placeholder: the rest is copied below
    key.assign(searchable.substr(keyStart, close - keyStart));
    // searchable is a prefix of input, so offsets found in one index the other; this copies the
    // literal text since the last placeholder.
    out.append(input.substr(copyPos, found - copyPos));
    if (LocTextRef ref = loc_find_key(key.c_str(), false))
    {
      const char *text = loc_key_text(ref);
      // With quoteSafe, a translation holding either quote is dropped and the unescaped key goes
      // in its place.
      if (quoteSafe && (strchr(text, '\'') || strchr(text, '"')))
        out += key;
      else
        append_as_text(out, text);
    }
    else
      out += loc_intern_fallback_text(key.c_str()); // the key itself, from the page
    // Resumes after the closing '@': in "a@loc:x@b", found is 1, close is 7, the key is "x" and
    // copying resumes at 8 with "b".
    copyPos = close + 1;
    found = searchable.find(PLACEHOLDER, copyPos);
  }
  // Copies the tail from input, so an unterminated "@loc:" and anything past a zero byte survive
  // unchanged.
  out.append(input.substr(copyPos));
  result_buffer = std::move(out);
}

void localize_text(const String &text, bool quoteSafe)
{
  // The used length is passed as is, so a terminating zero ends the search and is copied into the
  // result.
  localize_text(std::string_view(text.data(), size_t(text.length())), quoteSafe);
}

std::string_view localized_text_result() { return result_buffer; }

std::unique_ptr<InPlaceMemLoadCB> make_localized_loader(const MemGeneralLoadCB &stream, bool quoteSafe)
{
  const char *data = stream.data();
  int size = stream.size();
  // A missing or empty stream, or one starting with a zero byte, substitutes an empty view and
  // gives an empty result.
  if (!data || size <= 0 || data[0] == 0)
    localize_text(std::string_view(), quoteSafe);
  else
    localize_text(std::string_view(data, size_t(size)), quoteSafe);
  return std::make_unique<InPlaceMemLoadCB>(result_buffer.data(), int(result_buffer.size()));
}

std::unique_ptr<InPlaceMemLoadCB> make_localized_loader_from_stream(IGenLoad &input, String *target)
{
  std::vector<char> bytes;
  // Requests start at 5120 bytes and double each pass; the loop ends after a short read, or after
  // the read whose doubled request would exceed MAX_STREAM_READ.
  size_t request = 5120;
  for (;;)
  {
    size_t at = bytes.size();
    bytes.resize(at + request);
    int got = input.tryRead(bytes.data() + at, int(request));
    // A failed read counts as zero bytes, which is a short read and ends the loop.
    if (got < 0)
      got = 0;
    // Shrinks the vector back to the bytes actually received.
    bytes.resize(at + size_t(got));
    if (size_t(got) < request || request * 2 > MAX_STREAM_READ)
      break;
    request *= 2;
  }
  localize_text(std::string_view(bytes.data(), bytes.size()), false);
  if (target)
    target->assign(result_buffer.data(), int(result_buffer.size()));
  return std::make_unique<InPlaceMemLoadCB>(result_buffer.data(), int(result_buffer.size()));
}

// Answers from the network: header blocks, update-service answers and the masked body dump.
#include "vyplex/base/vyLog.h"
#include "vyplex/session/vyHttp.h"
#include "vyplex/session/vySessionActions.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
// Log sink that drops every message.
void discard(const char *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The log sinks are set only once per process, on the first input.
  static bool once = [] {
    vy_log_set_sink(&discard);
    vy_log_set_sink2(nullptr);
    return true;
  }();
  (void)once;
  const VyHttp::Bytes bytes(data, data + size);
  const auto headers = vy_http_parse_headers(bytes);
  // Only an empty input is checked: it must yield no pair with both an empty name and an empty
  // value.
  for (const auto &[name, value] : headers)
    if (name.empty() && value.empty() && size == 0)
      __builtin_trap();
  std::string md5, url;
  const int code = vypmaster_parse_reply(std::string_view(reinterpret_cast<const char *>(data), size), md5, url);
  // An accepted update answer (code 0) must give a 32-character MD5 and a URL beginning with
  // "http".
  if (code == 0 && (md5.size() != 32 || url.compare(0, 4, "http") != 0))
    __builtin_trap();
  // The content type follows the size's parity: size 5 is dumped as JSON, size 4 as plain text.
  vy_http_dump_body(data, size, size % 2 ? "application/json; charset=utf-8" : "text/plain");
  // Session answers: the JSON "status" word and the update service's plain words.
  const uint32_t status = vy_session_status_code(bytes);
  // The status must be 0 to 32 or 0xffff.
  if (status != 0xffff && status > 32)
    __builtin_trap();
  std::string text;
  const uint32_t plain = vy_plain_answer_text(bytes, text);
  // When the plain answer is accepted with text, that text must be the whole input.
  if (plain == 0 && !text.empty() && text.size() != size)
    __builtin_trap();
  return 0;
}

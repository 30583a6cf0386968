#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <syslog.h>

constinit VyMutex vy_log_mutex;

std::atomic<bool> vy_log_sink_newline{true};
std::atomic<bool> vy_log_sink2_newline{true};
std::atomic<bool> vy_log_thread_prefix{false};

namespace
{
std::atomic<VyLogSink> primary_sink{&vy_log_os_sink};
std::atomic<VyLogSink> secondary_sink{nullptr};

void emit_line(const std::string &text)
{
  if (text.empty())
    return;
  std::string prefixed;
  const std::string *line = &text;
  if (vy_log_thread_prefix.load(std::memory_order_relaxed))
  {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "[Thread %x] ", unsigned(uint32_t(uintptr_t(pthread_self()))));
    prefixed = prefix;
    prefixed += text;
    line = &prefixed;
  }
  if (VyLogSink sink = primary_sink.load())
  {
    sink(line->c_str());
    if (vy_log_sink_newline.load(std::memory_order_relaxed))
      sink("\n");
  }
  if (VyLogSink sink = secondary_sink.load())
  {
    sink(line->c_str());
    if (vy_log_sink2_newline.load(std::memory_order_relaxed))
      sink("\n");
  }
}

std::string format_line(const char *format, va_list args)
{
  std::string out;
  if (!format)
    return out;
  va_list measure;
  va_copy(measure, args);
  int len = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (len <= 0)
    return out;
  out.resize(size_t(len));
  va_list again;
  va_copy(again, args);
  int written = vsnprintf(out.data(), size_t(len) + 1, format, again);
  va_end(again);
  if (written != len)
    out.clear();
  return out;
}

// The 1024-character line buffer of the dump functions: full buffers go to both sinks
// without newline; the rest goes out at the end with each sink's newline flag.
class DumpBuffer
{
public:
  static constexpr size_t kChunk = 1024;

  size_t size() const { return used_; }

  void put(char c)
  {
    buf_[used_++] = c;
    if (used_ == kChunk)
      flush();
  }

  void flush()
  {
    buf_[used_] = 0;
    if (VyLogSink sink = primary_sink.load())
      sink(buf_);
    if (VyLogSink sink = secondary_sink.load())
      sink(buf_);
    used_ = 0;
  }

  void finish()
  {
    if (VyLogSink sink = primary_sink.load())
      sink(terminated(vy_log_sink_newline.load(std::memory_order_relaxed)));
    if (VyLogSink sink = secondary_sink.load())
      sink(terminated(vy_log_sink2_newline.load(std::memory_order_relaxed)));
  }

private:
  const char *terminated(bool newline)
  {
    buf_[used_] = newline ? '\n' : 0;
    buf_[used_ + 1] = 0;
    return buf_;
  }

  char buf_[kChunk + 2] = {};
  size_t used_ = 0;
};

// Keeps a cancelled thread from ending while it holds the log lock or is inside a sink
// (which may hold a lock of its own).
class NoCancel
{
public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancel() { pthread_setcancelstate(old_, nullptr); }

private:
  int old_ = 0;
};

inline char printable(char c) { return static_cast<signed char>(c) < 32 ? ' ' : c; }

inline bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct KeyMatch
{
  const VyLogMaskKey *key = nullptr;
  size_t valueStart = 0; // first byte of the value (after its opening quote)
  size_t valueEnd = 0;   // the closing quote, the byte after a bare value, or the length
  bool quoted = false;
  bool closed = false;   // a quoted value has its closing quote
  bool container = false; // an object or array value (always replaced whole)
};

// The longest key text compared; every credential name is far shorter.
constexpr size_t kMaxKeyText = 64;

// Reads the JSON string that opens with the quote at `i`, decoding its escapes, so that
// "\u0074oken" is compared as the key it names. Stops early (false) for a text longer
// than any key; `end` gets the position of the closing quote.
bool decode_key(const char *p, size_t len, size_t i, std::string &key, size_t &end)
{
  key.clear();
  size_t j = i + 1;
  while (j < len && p[j] != '"')
  {
    if (key.size() > kMaxKeyText)
      return false;
    if (p[j] != '\\')
    {
      key += p[j++];
      continue;
    }
    if (j + 1 >= len)
      return false;
    const char e = p[j + 1];
    j += 2;
    switch (e)
    {
      case 'b': key += '\b'; break;
      case 'f': key += '\f'; break;
      case 'n': key += '\n'; break;
      case 'r': key += '\r'; break;
      case 't': key += '\t'; break;
      case 'u':
      {
        if (j + 4 > len)
          return false;
        int cp = 0;
        for (size_t k = 0; k < 4; ++k)
        {
          const int h = vy_hex_digit(p[j + k]);
          if (h < 0)
            return false;
          cp = cp * 16 + h;
        }
        j += 4;
        // Names are ASCII: any other character keeps the key from matching.
        key += cp > 0 && cp < 0x80 ? char(cp) : '\x7f';
        break;
      }
      default: key += e; break; // \" \\ \/ and the lenient rest
    }
  }
  if (j >= len)
    return false;
  end = j;
  return true;
}

bool name_equals(const std::string &key, const char *name)
{
  const size_t n = strlen(name);
  if (key.size() != n)
    return false;
  for (size_t k = 0; k < n; ++k)
    if (tolower(static_cast<unsigned char>(key[k])) != tolower(static_cast<unsigned char>(name[k])))
      return false;
  return true;
}

// The end of the object or array that opens at `j` (the byte after its closing bracket,
// or the length when it is not closed): brackets inside strings do not count.
size_t container_end(const char *p, size_t len, size_t j)
{
  size_t depth = 0;
  bool inString = false;
  for (size_t q = j; q < len; ++q)
  {
    const char c = p[q];
    if (inString)
    {
      if (c == '\\')
        ++q;
      else if (c == '"')
        inString = false;
    }
    else if (c == '"')
      inString = true;
    else if (c == '{' || c == '[')
      ++depth;
    else if ((c == '}' || c == ']') && --depth == 0)
      return q + 1;
  }
  return len;
}

// Tests whether a credential key starts at the quote at `i`: "name" (compared after
// decoding its escapes), optional blanks, a colon, optional blanks, then a value of any
// kind: a string, an object or array (masked whole), or a scalar.
bool match_key(const char *p, size_t len, size_t i, const VyLogMaskKey *keys, uint32_t count, KeyMatch &m)
{
  std::string key;
  size_t close = 0;
  if (!decode_key(p, len, i, key, close))
    return false;
  const VyLogMaskKey *found = nullptr;
  for (uint32_t k = 0; k < count && !found; ++k)
    if (keys[k].name && *keys[k].name && name_equals(key, keys[k].name))
      found = &keys[k];
  if (!found)
    return false;
  size_t j = close + 1;
  while (j < len && json_blank(p[j]))
    ++j;
  if (j >= len || p[j] != ':')
    return false;
  ++j;
  while (j < len && json_blank(p[j]))
    ++j;
  if (j >= len || p[j] == ',' || p[j] == '}' || p[j] == ']')
    return false;
  m.key = found;
  m.container = false;
  if (p[j] == '"')
  {
    m.quoted = true;
    m.valueStart = j + 1;
    size_t q = m.valueStart;
    while (q < len && p[q] != '"')
      q += (p[q] == '\\') ? 2 : 1;
    m.closed = q < len;
    m.valueEnd = q < len ? q : len;
  }
  else if (p[j] == '{' || p[j] == '[')
  {
    m.quoted = false;
    m.container = true;
    m.valueStart = j;
    m.valueEnd = container_end(p, len, j);
    m.closed = true;
  }
  else
  {
    m.quoted = false;
    m.valueStart = j;
    size_t q = j;
    while (q < len && p[q] != ',' && p[q] != '}' && p[q] != ']' && !json_blank(p[q]))
      ++q;
    m.closed = true;
    m.valueEnd = q;
  }
  return true;
}
} // namespace

void vy_log(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vy_log_v(format, args);
  va_end(args);
}

void vy_log_v(const char *format, va_list args)
{
  NoCancel noCancel;
  VyMutexLock lock(vy_log_mutex);
  emit_line(format_line(format, args));
}

void vy_log_nolock(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vy_log_v_nolock(format, args);
  va_end(args);
}

void vy_log_v_nolock(const char *format, va_list args)
{
  NoCancel noCancel;
  emit_line(format_line(format, args));
}

VyLogSink vy_log_set_sink(VyLogSink sink)
{
  VyMutexLock lock(vy_log_mutex);
  return primary_sink.exchange(sink);
}

VyLogSink vy_log_set_sink2(VyLogSink sink)
{
  VyMutexLock lock(vy_log_mutex);
  return secondary_sink.exchange(sink);
}

void vy_log_os_sink(const char *text) { syslog(LOG_USER | LOG_NOTICE, "%s", text); }

void vy_log_text(const void *data, uint32_t length)
{
  if (!data || !length)
    return;
  NoCancel noCancel;
  VyMutexLock lock(vy_log_mutex);
  const char *p = static_cast<const char *>(data);
  const size_t n = length < DumpBuffer::kChunk ? length : DumpBuffer::kChunk;
  DumpBuffer out;
  for (size_t i = 0; i < n; ++i)
    out.put(printable(p[i]));
  out.finish();
}

void vy_log_json(const void *data, uint32_t length, const VyLogMaskKey *keys, uint32_t count)
{
  if (!data || !length)
    return;
  if (!keys || !count)
  {
    vy_log_text(data, length);
    return;
  }
  NoCancel noCancel;
  VyMutexLock lock(vy_log_mutex);
  const char *p = static_cast<const char *>(data);
  const size_t len = length;
  constexpr size_t kNone = ~size_t(0);
  size_t windowFirst = kNone, windowLast = 0;
  size_t total = 0;
  size_t i = 0;
  DumpBuffer out;
  while (i < len && total < DumpBuffer::kChunk)
  {
    KeyMatch m;
    if (p[i] == '"' && match_key(p, len, i, keys, count, m))
    {
      const size_t valueLen = m.valueEnd - m.valueStart;
      const int32_t d = m.key->divisor;
      // An object or array can hold the secret anywhere: it is never shown in part.
      if (d < 2 || m.container)
      {
        char repl[DumpBuffer::kChunk];
        int rl = snprintf(repl, sizeof(repl), "\"%s\":[%u bytes]", m.key->name, unsigned(valueLen));
        size_t replLen = rl < 0 ? 0 : (size_t(rl) < sizeof(repl) ? size_t(rl) : sizeof(repl) - 1);
        if (out.size() > 0 && out.size() + replLen > DumpBuffer::kChunk - 1)
          out.flush();
        for (size_t k = 0; k < replLen; ++k)
          out.put(repl[k]);
        total += replLen;
        windowFirst = kNone;
        windowLast = 0;
        i = (m.quoted && m.closed) ? m.valueEnd + 1 : m.valueEnd;
        continue;
      }
      const size_t keep = valueLen / size_t(d) + (valueLen & 1);
      windowFirst = m.valueStart + keep;
      windowLast = m.valueEnd > 0 ? m.valueEnd - 1 : 0;
      if (windowFirst > windowLast || m.valueEnd == m.valueStart)
      {
        windowFirst = kNone;
        windowLast = 0;
      }
    }
    const bool masked = windowFirst != kNone && i >= windowFirst && i <= windowLast;
    out.put(masked ? '*' : printable(p[i]));
    ++total;
    ++i;
  }
  out.finish();
}

const VyLogMaskKey vy_log_credential_keys[] = {
  {"jwt", 0},
  {"login", 0},
  {"token", 0},
  {"password", 0},
  {"pass", 0},
  {"stoken", 0},
  {"short_token", 0},
  {"shortToken", 0},
  {"refresh_token", 0},
  {"refreshToken", 0},
  {"access_token", 0},
  {"accessToken", 0},
  {"code", 0},
  {"2step", 0},
  {"twoStepCode", 0},
};
const uint32_t vy_log_credential_key_count = sizeof(vy_log_credential_keys) / sizeof(vy_log_credential_keys[0]);

// Fuzzes the format engine: the input is a format string, formatted over a fixed list of
// values of every kind the engine fetches (integers, floats, strings with and without a
// zero byte, a bool, null), in an order the input's first byte rotates. A success must be
// the same text in the scratch buffer and in a byte buffer, no longer than the engine's
// bound; a failure must carry one of the engine's messages.
#include "script_vm/pvFormat.h"
#include "script_vm/pvVM.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

void check(bool ok)
{
  if (!ok)
    std::abort();
}

struct Fixture
{
  PVVM *v = pv_open(1024);
  std::vector<PVObjectPtr> values;
  Fixture()
  {
    PVSharedState *ss = v->_ss;
    values.emplace_back(int64_t(42));
    values.emplace_back(INT64_MIN);
    values.emplace_back(3.5f);
    values.emplace_back(-3.4e38f);
    values.emplace_back(PVString::Create(ss, "text"));
    values.emplace_back(PVString::Create(ss, std::string(300, 'w').c_str()));
    values.emplace_back(PVString::Create(ss, "a\0b", 3));
    values.emplace_back(true);
    values.emplace_back();
  }
};

const char *const messages[] = {PVFORMAT_MSG_NOT_ENOUGH, PVFORMAT_MSG_WIDTH, PVFORMAT_MSG_PRECISION,
  PVFORMAT_MSG_TOO_LONG, PVFORMAT_MSG_INTEGER, PVFORMAT_MSG_FLOAT, PVFORMAT_MSG_STRING, PVFORMAT_MSG_INVALID};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static Fixture fx;
  if (size == 0)
    return 0;
  const size_t n = fx.values.size();
  std::vector<PVObjectPtr> args;
  for (size_t k = 0; k < n; ++k)
    args.push_back(fx.values[(k + data[0]) % n]);
  const char *fmt = reinterpret_cast<const char *>(data + 1);
  const int64_t fmtlen = int64_t(size - 1);

  char *text = nullptr;
  int64_t len = -1;
  const char *error = nullptr;
  const bool ok = pvstd_formatstring(fx.v->_ss, fmt, fmtlen, args.data(), int64_t(n), &text, &len, &error);
  std::string buffer;
  const char *error2 = nullptr;
  const bool ok2 = pvstd_format_tobuffer(buffer, fmt, fmtlen, args.data(), int64_t(n), &error2);
  check(ok == ok2);
  if (ok)
  {
    check(len >= 0 && text[len] == 0);
    check(buffer == std::string(text, size_t(len)));
    // Every conversion consumes a value, at most n of them, each within its bound.
    check(len <= fmtlen + int64_t(n) * (99 + 99 + 300 + 102));
  }
  else
  {
    bool known = false;
    for (const char *m : messages)
      known = known || (error == m || strcmp(error, m) == 0);
    check(known && strcmp(error, error2) == 0);
  }
  return 0;
}

// Fuzzes the script lexer on arbitrary text, with interpolated strings expanded and
// directives applied as the compiler applies them. Every input must end in the end-of-input
// token or a compile error, never in a crash, a sanitizer report or an endless token stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "script_vm/pvCompileError.h"
#include "script_vm/pvLangFeatures.h"
#include "script_vm/pvLexer.h"

namespace
{
struct Input
{
  const uint8_t *data;
  size_t size;
  size_t pos;
  size_t readsAfterEnd;

  static int64_t read(void *p)
  {
    Input *in = static_cast<Input *>(p);
    if (in->pos < in->size)
      return in->data[in->pos++];
    // The lexer stops at the end; it never keeps polling a finished source.
    if (++in->readsAfterEnd > 64)
      abort();
    return 0;
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 65536)
    return 0;
  // The first byte picks the raw tokenizer or the compiler's view of the stream.
  const bool raw = size > 0 && (data[0] & 1);
  Input in{data, size, 0, 0};
  PVLexer lex(nullptr);
  uint64_t features = 0, defaults = 0;
  // An expanded interpolated string yields a bounded number of tokens per source byte.
  const size_t max_tokens = 8 * size + 64;
  size_t tokens = 0;
  try
  {
    lex.Init(nullptr, &Input::read, &in, nullptr, nullptr);
    for (;;)
    {
      int64_t t = raw ? lex.ReadToken() : pv_lex_advance(lex, features, &defaults);
      if (t == TK_EOF)
        break;
      if (++tokens > max_tokens)
        abort();
      if (t == TK_IDENTIFIER || t == TK_STRING_LITERAL || t == TK_DOCSTRING || t == TK_DIRECTIVE)
      {
        // The string value is a terminated text of the reported length.
        const char *s = lex.StringValue();
        if (s[lex.StringLength()] != 0 || strlen(s) > lex.StringLength())
          abort();
      }
      if (!raw && t == TK_DIRECTIVE)
        abort(); // the advance applies every directive
    }
  }
  catch (const PVCompileError &e)
  {
    if (e.what()[0] == 0)
      abort(); // every error carries its message
  }
  return 0;
}

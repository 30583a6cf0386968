// Lexing speed of the script lexer on a large generated script, side by side with Lua 5.4's
// `luac5.4 -p` on an equivalent Lua file (a different language, used only as a speed
// reference). luac also parses and generates code and starts a process, so its time is an
// upper bound of its lexing; the file is large enough that the start-up hardly counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "script_vm/pvCompileError.h"
#include "script_vm/pvLangFeatures.h"
#include "script_vm/pvLexer.h"

namespace
{
// Both generators emit 40000 units with the same shape, one function per unit.
constexpr int UNITS = 40000;

// Each unit uses a line comment, a hex and a float literal, a string escape, comparison and
// logical operators, and an interpolated string; one unit with five numbers fits in the 512-byte
// buffer.
std::string pivon_source()
{
  std::string s;
  char buf[512];
  for (int i = 0; i < UNITS; ++i)
  {
    snprintf(buf, sizeof(buf),
             "// unit %d of the generated script\n"
             "function f%d(alpha, beta) {\n"
             "  local value = 0x%X + %d * 1.5e3 - beta / 7\n"
             "  if (alpha <= beta && beta != null) return \"text\\t%d\" + alpha\n"
             "  else { value += alpha.count; return $\"x{alpha}y{value + 1}\" }\n"
             "}\n",
             i, i, i, i, i);
    s += buf;
  }
  return s;
}

// Same token structure in Lua; the interpolated string becomes a chain of concatenations.
std::string lua_source()
{
  std::string s;
  char buf[512];
  for (int i = 0; i < UNITS; ++i)
  {
    snprintf(buf, sizeof(buf),
             "-- unit %d of the generated script\n"
             "function f%d(alpha, beta)\n"
             "  local value = 0x%X + %d * 1.5e3 - beta / 7\n"
             "  if alpha <= beta and beta ~= nil then return \"text\\t%d\" .. alpha\n"
             "  else value = value + alpha.count; return \"x\" .. alpha .. \"y\" .. (value + 1) end\n"
             "end\n",
             i, i, i, i, i);
    s += buf;
  }
  return s;
}

// Pull callback that hands out one byte per call as 0 to 255 and returns 0 once the text is used
// up; the generated text contains no NUL bytes, so 0 only ever means the end.
struct Source
{
  const std::string *text;
  size_t pos;
  static int64_t read(void *p)
  {
    Source *s = static_cast<Source *>(p);
    return s->pos < s->text->size() ? static_cast<uint8_t>((*s->text)[s->pos++]) : 0;
  }
};

// The lexer is constructed once; each iteration re-initialises it on a new Source at offset 0 with
// the feature flags cleared.
void BM_PivonLexer(benchmark::State &state)
{
  const std::string text = pivon_source();
  PVLexer lex(nullptr);
  size_t tokens = 0;
  for (auto _ : state)
  {
    Source src{&text, 0};
    uint64_t features = 0, defaults = 0;
    lex.Init(nullptr, &Source::read, &src, nullptr, nullptr);
    // Every token before TK_EOF is counted; TK_EOF itself is not.
    while (pv_lex_advance(lex, features, &defaults) != TK_EOF)
      ++tokens;
  }
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // tokens accumulates over all iterations, so dividing by the iteration count gives the tokens in
  // one pass.
  state.counters["tokens"] = static_cast<double>(tokens / state.iterations());
}
BENCHMARK(BM_PivonLexer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Luac54Parse(benchmark::State &state)
{
  const char *luac = "/usr/bin/luac5.4";
  if (access(luac, X_OK) != 0)
  {
    state.SkipWithError("luac5.4 is not installed (Debian package lua5.4)");
    return;
  }
  const std::string text = lua_source();
  char path[] = "/tmp/pv_lexer_bench_XXXXXX.lua";
  // The suffix length 4 keeps ".lua" after the six X characters that mkstemps replaces.
  int fd = mkstemps(path, 4);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
  {
    state.SkipWithError("cannot write the Lua file");
    return;
  }
  close(fd);
  for (auto _ : state)
  {
    // One luac process per iteration; the child exits with 127 if execl fails, and the exit status
    // check below then skips the benchmark.
    pid_t pid = fork();
    if (pid == 0)
    {
      execl(luac, luac, "-p", path, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
      state.SkipWithError("luac5.4 -p failed");
      break;
    }
  }
  // The temporary file is removed after the loop, including when a failed run broke out of it.
  unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Luac54Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();

// Runs one script file: compiles it, calls its main function with the root table as `this`,
// and exits 0 on success, 1 after a compile error or an uncaught error, 2 on a wrong command
// line and 3 after a fatal error of the engine (memory exhausted, for one), whose message goes
// to standard error. A script's request beyond the VM's memory budget (1 GiB, or
// PIVON_RUN_MEMORY_MB megabytes) is a script error instead. print writes to standard output exactly as given; errors go through the
// standard error printers to standard error.
#include "script_vm/pvApiCall.h"
#include "script_vm/pvStdErrorOutput.h"

#include "prog/engine2/startup/fatalError.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "script_vm/pvMathLib.h"
#include "script_vm/pvStreamLib.h"
#include "script_vm/pvStringLib.h"
#include "script_vm/pvSystemLib.h"

namespace
{
constexpr int EXIT_FATAL = 3;

// The engine logs a fatal error to its own log, which the runner never opens: show the message
// and leave at once, since the state of the VM is no longer to be trusted.
bool report_fatal(const char *message, const char *, const char *, int)
{
  fflush(stdout);
  fprintf(stderr, "FATAL ERROR: %s\n", message);
  fflush(stderr);
  _exit(EXIT_FATAL);
}

void print_stdout(HPIVONVM , const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
}

void print_stderr(HPIVONVM , const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

bool read_file(const char *path, std::string &out)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  fclose(f);
  return true;
}

int run(HPIVONVM v, const char *path)
{
  std::string text;
  if (!read_file(path, text))
  {
    fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  if (pv_compilebuffer(v, text.data(), PVInteger(text.size()), path, true) < 0)
    return 1;
  pv_pushroottable(v);
  PVRESULT r = pv_call(v, 1, false, true);
  pv_pop(v, 1);
  return r < 0 ? 1 : 0;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: %s script.nut\n", argv[0]);
    return 2;
  }
  fatal_handler = report_fatal;
  HPIVONVM v = pv_open(1024);
  // PIVON_RUN_MEMORY_MB replaces the VM's memory budget (1 GiB) for the run.
  if (const char *mb = getenv("PIVON_RUN_MEMORY_MB"); mb && *mb)
  {
    char *end = nullptr;
    const long long n = strtoll(mb, &end, 10);
    if (*end || n <= 0 || n > (1LL << 42))
    {
      fprintf(stderr, "PIVON_RUN_MEMORY_MB=%s is no size in MB\n", mb);
      pv_close(v);
      return 2;
    }
    pv_setmemorybudget(v, PVInteger(n) << 20);
  }
  pv_setprintfunc(v, print_stdout, print_stderr);
  pvstd_seterrorhandlers(v);
  pv_pushroottable(v);
  pvstd_register_mathlib(v);
  pvstd_register_stringlib(v);
  pvstd_register_bloblib(v);
  pvstd_register_iolib(v);
  pvstd_register_systemlib(v);
  pv_pop(v, 1);
  int rc = run(v, argv[1]);
  fflush(stdout);
  pv_close(v);
  return rc;
}

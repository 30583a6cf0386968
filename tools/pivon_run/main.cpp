// Runs one script file: compiles it, calls its main function with the root table as `this`,
// and exits 0 on success, 1 after a compile error or an uncaught error. print writes to
// standard output exactly as given; errors go through the standard error printers to
// standard error.
#include "script_vm/pvBaseLib.h"
#include "script_vm/pvCompiler.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "script_vm/pvMathLib.h"
#include "script_vm/pvStreamLib.h"
#include "script_vm/pvStringLib.h"
#include "script_vm/pvSystemLib.h"

namespace
{
void print_stdout(PVVM *, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
}

void print_stderr(PVVM *, const char *fmt, ...)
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

int run(PVVM *v, const char *path)
{
  std::string text;
  if (!read_file(path, text))
  {
    fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  PVObjectPtr proto;
  if (!pv_compile_buffer(v, text.data(), int64_t(text.size()), path, proto, true))
    return 1;
  PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root)), res;
  int64_t base = v->_top;
  v->Push(v->_roottable);
  bool ok = v->Call(clo, 1, base, res, true);
  v->Pop();
  return ok ? 0 : 1;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: %s script.nut\n", argv[0]);
    return 2;
  }
  PVVM *v = pv_open(1024);
  v->_ss->_printfunc = print_stdout;
  v->_ss->_errorfunc = print_stderr;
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

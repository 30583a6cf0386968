/*
 * Loads, runs and saves script files through the VM's stack API. pvstd_loadfile opens the file
 * through the source-file layer, then either reads a precompiled closure stream, given the byte
 * count left in the file or -1 when unknown, or hands the source reader to the compiler; either
 * way the new closure is pushed. pvstd_dofile loads and then calls that closure with the value
 * already on the stack as its environment. The three script entry points move their stack
 * arguments into place before calling the plain functions.
 */
#include "script_vm/pvScriptLoading.h"

#include "script_vm/pvApiCall.h"
#include "script_vm/pvClosureStream.h"
#include "script_vm/pvSourceFile.h"

#include <cstdio>

namespace
{
// Bytes from the current position of the file to its end (-1 when unknown).
int64_t bytes_left(FILE *f)
{
  // Either failed seek, or an end before the saved position, answers -1; otherwise the position is
  // restored before the count is returned.
  long pos = ftell(f);
  if (pos < 0 || fseek(f, 0, SEEK_END) != 0)
    return -1;
  long end = ftell(f);
  if (fseek(f, pos, SEEK_SET) != 0 || end < pos)
    return -1;
  return int64_t(end - pos);
}

int64_t write_file(void *up, void *buf, int64_t size)
{
  // The answer is what fwrite wrote, so a short write shows as fewer bytes than size.
  return int64_t(fwrite(buf, 1, size_t(size), static_cast<FILE *>(up)));
}
} // namespace

PVRESULT pvstd_loadfile(HPIVONVM v, const char *path, PVBool raiseerror)
{
  PVSourceFile src;
  const char *error = nullptr;
  if (!pvstd_source_open(&src, path, &error))
    return pv_throwerror(v, error);
  if (src.kind == PVSourceKind::ClosureStream)
  {
    PVObjectPtr closure;
    bool ok = ReadClosure(v, pvstd_source_readbytes, &src, closure, bytes_left(src.file));
    // The source is closed before ok is checked, so the failing and the succeeding path both
    // release it.
    pvstd_source_close(&src);
    if (!ok)
      return PV_ERROR;
    pv_pushobject(v, closure);
    return PV_OK;
  }
  PVRESULT r = pv_compile(v, pvstd_source_reader(&src), &src, path, raiseerror);
  pvstd_source_close(&src);
  return r;
}

PVRESULT pvstd_dofile(HPIVONVM v, const char *path, PVBool retval, PVBool raiseerror)
{
  // An empty stack has no value to pass as `this`.
  if (pv_gettop(v) == 0)
    return pv_throwerror(v, "environment table expected");
  if (pvstd_loadfile(v, path, raiseerror) < 0)
    return PV_ERROR;
  // After the load the environment sits below the closure; copying the slot at -2 puts it on top
  // as the call's single argument.
  pv_push(v, -2);
  if (pv_call(v, 1, retval, true) < 0)
  {
    pv_pop(v, 1);
    return PV_ERROR;
  }
  // With retval the result lies above the closure, so removing -2 drops the closure and keeps the
  // result; otherwise only the closure is popped.
  if (retval)
    pv_remove(v, -2);
  else
    pv_pop(v, 1);
  return 1;
}

PVRESULT pvstd_writeclosuretofile(HPIVONVM v, const char *path)
{
  // "wb+" truncates a file that already exists.
  FILE *f = fopen(path, "wb+");
  if (!f)
    return pv_throwerror(v, "cannot open the file");
  bool ok = pv_writeclosure(v, write_file, f) == PV_OK;
  // A stream that could not be flushed to the disk is as lost as one that failed to write.
  if (fclose(f) != 0 && ok)
    return pv_throwerror(v, "io error");
  return ok ? PV_OK : PV_ERROR;
}

PVInteger pvstd_script_loadfile(HPIVONVM v)
{
  const char *path = nullptr;
  pv_getstring(v, 2, &path);
  PVBool raiseerror = false;
  if (pv_gettop(v) > 2)
    pv_getbool(v, 3, &raiseerror);
  return pvstd_loadfile(v, path, raiseerror) < 0 ? PV_ERROR : 1;
}

PVInteger pvstd_script_dofile(HPIVONVM v)
{
  const char *path = nullptr;
  pv_getstring(v, 2, &path);
  PVBool raiseerror = false;
  if (pv_gettop(v) > 2)
    pv_getbool(v, 3, &raiseerror);
  // Argument 1 is copied to the top to serve as the environment that pvstd_dofile expects there.
  pv_push(v, 1);
  return pvstd_dofile(v, path, true, raiseerror) < 0 ? PV_ERROR : 1;
}

PVInteger pvstd_script_writeclosuretofile(HPIVONVM v)
{
  const char *path = nullptr;
  pv_getstring(v, 2, &path);
  // The closure argument is copied to the top, where pvstd_writeclosuretofile reads it.
  pv_push(v, 3);
  return pvstd_writeclosuretofile(v, path) < 0 ? PV_ERROR : 1;
}

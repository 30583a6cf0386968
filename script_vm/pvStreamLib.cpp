/*
 * Holds the natives behind the script classes stream, blob and file, and the functions that
 * register them. The stream base class is built once per VM and stored in the registry under
 * "std_stream" and in the root table as "stream". Blob and file classes are built on top of that
 * base and stored under "std_blob" and "std_file". A native object is fastened to each instance as
 * its instance pointer, with the class type tag, together with a release hook. Methods find `this`
 * through that tag, hand the work to the pvstd_ stream and blob helpers, and raise the error text
 * those return. The C entry points create instances by calling the class stored in the registry.
 */
#include "script_vm/pvStreamLib.h"

#include "script_vm/pvBlob.h"
#include "script_vm/pvFile.h"
#include "script_vm/pvScriptLoading.h"
#include "script_vm/pvStdRegister.h"
#include "script_vm/pvStreamMethods.h"

namespace
{
// ---- fetching the native stream -------------------------------------------------------

PVStream *stream_of(void *p) { return static_cast<PVStream *>(p); }
// Instance pointers are always stored as PVStream* (see as_user), so a downcast has to go through
// stream_of to land on the same object.
PVBlob *blob_of(void *p) { return static_cast<PVBlob *>(stream_of(p)); }
PVFile *file_of(void *p) { return static_cast<PVFile *>(stream_of(p)); }
void *as_user(PVStream *s) { return s; }

// The native stream of `this` for a stream method; false with the error raised.
bool self_stream(HPIVONVM v, PVStream **s)
{
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, 1, &p, PVSTD_STREAM_TYPE_TAG) < 0)
    return false;
  *s = stream_of(p);
  if (!*s || !(*s)->IsValid())
  {
    pv_throwerror(v, "the stream is invalid");
    return false;
  }
  return true;
}

bool self_blob(HPIVONVM v, PVBlob **b)
{
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, 1, &p, PVSTD_BLOB_TYPE_TAG) < 0)
    return false;
  *b = blob_of(p);
  if (!*b || !(*b)->IsValid())
  {
    pv_throwerror(v, "the blob is invalid");
    return false;
  }
  return true;
}

// A frame value, borrowed from the stack (which keeps its reference).
PVObject stack_value(HPIVONVM v, PVInteger idx)
{
  PVObject o;
  pv_getstackobj(v, idx, &o);
  return o;
}

PVInteger fail(HPIVONVM v, const char *error) { return pv_throwerror(v, error); }

bool blob_at(HPIVONVM v, PVInteger idx, PVBlob **b);
PVBlob *new_blob_instance(HPIVONVM v, PVInteger size);

// ---- stream base methods --------------------------------------------------------------

PVInteger stream_readblob(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  // The new blob is left on the stack, and it is the value this method returns.
  PVBlob *target = new_blob_instance(v, 0);
  if (!target)
    return fail(v, "cannot create blob");
  const char *error = nullptr;
  if (!pvstd_stream_readblob(s, n, target, &error))
    return fail(v, error);
  return 1;
}

PVInteger stream_readn(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  PVInteger format = 0;
  pv_getinteger(v, 2, &format);
  PVObjectPtr out;
  const char *error = nullptr;
  if (!pvstd_stream_readn(s, format, out, &error))
    return fail(v, error);
  pv_pushobject(v, out);
  return 1;
}

PVInteger push_written(HPIVONVM v, PVStream *s, const void *bytes, int64_t n)
{
  int64_t written = 0;
  const char *error = nullptr;
  if (!pvstd_stream_writebytes(s, bytes, n, &written, &error))
    return fail(v, error);
  pv_pushinteger(v, written);
  return 1;
}

PVInteger stream_writeblob(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  PVUserPointer data = nullptr;
  if (pvstd_getblob(v, 2, &data) < 0)
    return fail(v, "invalid parameter");
  return push_written(v, s, data, pvstd_getblobsize(v, 2));
}

PVInteger stream_writestring(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  const char *text = nullptr;
  PVInteger len = 0;
  if (pv_getstringandsize(v, 2, &text, &len) < 0)
    return fail(v, "invalid parameter");
  return push_written(v, s, text, len);
}

PVInteger stream_writen(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  PVInteger format = 0;
  pv_getinteger(v, 3, &format);
  const char *error = nullptr;
  if (!pvstd_stream_writen(s, stack_value(v, 2), format, &error))
    return fail(v, error);
  return 0;
}

PVInteger stream_seek(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  // When only an offset is passed, 'b' is the origin handed to pvstd_stream_seek.
  PVInteger offset = 0, origin = 'b';
  pv_getinteger(v, 2, &offset);
  if (pv_gettop(v) > 2)
    pv_getinteger(v, 3, &origin);
  int64_t result = 0;
  const char *error = nullptr;
  if (!pvstd_stream_seek(s, offset, origin, &result, &error))
    return fail(v, error);
  pv_pushinteger(v, result);
  return 1;
}

PVInteger stream_tell(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  pv_pushinteger(v, s->Tell());
  return 1;
}

PVInteger stream_len(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  pv_pushinteger(v, s->Len());
  return 1;
}

PVInteger stream_eos(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  // Returning no value gives null while the stream is not at its end, and 1 once it is.
  if (!s->EOS())
    return 0;
  pv_pushinteger(v, 1);
  return 1;
}

PVInteger stream_flush(HPIVONVM v)
{
  PVStream *s;
  if (!self_stream(v, &s))
    return PV_ERROR;
  // Only a Flush that answers 0 gives 1. Any other result gives null.
  if (s->Flush() != 0)
    return 0;
  pv_pushinteger(v, 1);
  return 1;
}

// Every attempt to clone a stream instance raises an error.
PVInteger stream_cloned(HPIVONVM v) { return fail(v, PVSTREAM_MSG_CLONE); }

const PVStdFunction stream_methods[] = {
  {"readblob", stream_readblob, 2, "xn"},
  {"readn", stream_readn, 2, "xn"},
  {"writeblob", stream_writeblob, -2, "xx"},
  {"writestring", stream_writestring, -2, "xs"},
  {"writen", stream_writen, 3, "xnn"},
  {"seek", stream_seek, -2, "xnn"},
  {"tell", stream_tell, 1, "x"},
  {"len", stream_len, 1, "x"},
  {"eos", stream_eos, 1, "x"},
  {"flush", stream_flush, 1, "x"},
  {"_cloned", stream_cloned, 0, nullptr},
  {nullptr, nullptr, 0, nullptr},
};

// ---- blob class -----------------------------------------------------------------------

PVInteger blob_release(void *p, int64_t)
{
  pvstd_blob_destroy(blob_of(p));
  return 1;
}

// Makes blob the native object of the instance `this`; destroys it when that fails.
bool attach_blob(HPIVONVM v, PVBlob *blob)
{
  // When the blob cannot be stored on the instance, it is destroyed here so that nothing owns it
  // and it cannot leak.
  if (pv_setinstanceup(v, 1, as_user(blob)) < 0)
  {
    pvstd_blob_destroy(blob);
    return false;
  }
  // The release hook is set only after the pointer is stored, so it never runs on an instance that
  // has no blob.
  pv_setreleasehook(v, 1, blob_release);
  return true;
}

PVInteger blob_constructor(HPIVONVM v)
{
  PVInteger size = 0;
  // A size is read only when exactly one argument follows `this`, so `blob()` makes an empty blob.
  if (pv_gettop(v) == 2)
    pv_getinteger(v, 2, &size);
  const char *error = nullptr;
  PVBlob *blob = pvstd_blob_create(pv_getallocctx(v), size, &error);
  if (!blob)
    return fail(v, error);
  if (!attach_blob(v, blob))
    return fail(v, "cannot create blob");
  return 0;
}

PVInteger blob_resize(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  const char *error = nullptr;
  if (!pvstd_blob_resize(b, n, &error))
    return fail(v, error);
  return 0;
}

PVInteger blob_swap2(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  b->Swap2();
  return 0;
}

PVInteger blob_swap4(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  b->Swap4();
  return 0;
}

PVInteger blob_tostring(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  pv_pushstring(v, reinterpret_cast<const char *>(b->GetBuf()), b->Size());
  return 1;
}

PVInteger blob_set(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  const char *error = nullptr;
  if (!pvstd_blob_set(b, stack_value(v, 2), stack_value(v, 3), &error))
    return fail(v, error);
  // The value that was assigned, argument 3, is returned as the result of the assignment.
  pv_push(v, 3);
  return 1;
}

PVInteger blob_get(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  int64_t value = 0;
  const char *error = nullptr;
  if (!pvstd_blob_get(b, stack_value(v, 2), &value, &error))
  {
    // An error text means an index that is wrong or out of range, and it is raised as that text.
    if (error)
      return fail(v, error);
    // Not an index: null as the error makes the lookup a missing key.
    pv_pushnull(v);
    return pv_throwobject(v);
  }
  pv_pushinteger(v, value);
  return 1;
}

PVInteger blob_typeof(HPIVONVM v)
{
  pv_pushstring(v, "blob", -1);
  return 1;
}

PVInteger blob_nexti(HPIVONVM v)
{
  PVBlob *b;
  if (!self_blob(v, &b))
    return PV_ERROR;
  PVObjectPtr next;
  const char *error = nullptr;
  if (!pvstd_blob_nexti(b, stack_value(v, 2), next, &error))
    return fail(v, error);
  pv_pushobject(v, next);
  return 1;
}

PVInteger blob_cloned(HPIVONVM v)
{
  PVUserPointer p = nullptr;
  // During cloning, argument 2 is the source instance and `this` is the new clone, which gets its
  // own copy of the bytes.
  if (pv_getinstanceup(v, 2, &p, PVSTD_BLOB_TYPE_TAG) < 0 || !p)
    return fail(v, "cannot clone blob");
  PVBlob *copy = pvstd_blob_clone(pv_getallocctx(v), blob_of(p));
  if (!copy || !attach_blob(v, copy))
    return fail(v, "cannot clone blob");
  return 0;
}

const PVStdFunction blob_methods[] = {
  {"constructor", blob_constructor, -1, "xn"},
  {"resize", blob_resize, 2, "xn"},
  {"swap2", blob_swap2, 1, "x"},
  {"swap4", blob_swap4, 1, "x"},
  {"tostring", blob_tostring, 1, "x"},
  {"_set", blob_set, 3, "xnn"},
  {"_get", blob_get, 2, "x."},
  {"_typeof", blob_typeof, 1, "x"},
  {"_nexti", blob_nexti, 2, "x"},
  {"_cloned", blob_cloned, 2, "xx"},
  {nullptr, nullptr, 0, nullptr},
};

// ---- blob library globals -------------------------------------------------------------

PVInteger g_casti2f(HPIVONVM v)
{
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  pv_pushfloat(v, pvstd_casti2f(n));
  return 1;
}

PVInteger g_castf2i(HPIVONVM v)
{
  PVFloat f = 0;
  pv_getfloat(v, 2, &f);
  pv_pushinteger(v, pvstd_castf2i(f));
  return 1;
}

PVInteger g_swap2(HPIVONVM v)
{
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  pv_pushinteger(v, pvstd_swap2(n));
  return 1;
}

PVInteger g_swap4(HPIVONVM v)
{
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  pv_pushinteger(v, pvstd_swap4(n));
  return 1;
}

PVInteger g_swapfloat(HPIVONVM v)
{
  PVFloat f = 0;
  pv_getfloat(v, 2, &f);
  pv_pushfloat(v, pvstd_swapfloat(f));
  return 1;
}

const PVStdFunction blob_globals[] = {
  {"casti2f", g_casti2f, 2, ".n"},
  {"castf2i", g_castf2i, 2, ".n"},
  {"swap2", g_swap2, 2, ".n"},
  {"swap4", g_swap4, 2, ".n"},
  {"swapfloat", g_swapfloat, 2, ".n"},
  {nullptr, nullptr, 0, nullptr},
};

// ---- file class -----------------------------------------------------------------------

PVInteger file_release(void *p, int64_t)
{
  pvstd_file_destroy(file_of(p));
  return 1;
}

PVInteger file_constructor(HPIVONVM v)
{
  const char *error = nullptr;
  PVFile *file = nullptr;
  PVAllocContext *ctx = pv_getallocctx(v);
  // A string is a path and must come with a mode as argument 3. A user pointer is a FILE handle,
  // and any argument 3 other than null makes the file own that handle.
  if (pv_gettype(v, 2) == OT_STRING)
  {
    const char *path = nullptr, *mode = nullptr;
    pv_getstring(v, 2, &path);
    if (pv_getstring(v, 3, &mode) < 0)
      return fail(v, "wrong parameter");
    file = pvstd_file_open(ctx, path, mode, &error);
  }
  else if (pv_gettype(v, 2) == OT_USERPOINTER)
  {
    PVUserPointer handle = nullptr;
    pv_getuserpointer(v, 2, &handle);
    file = pvstd_file_wrap(ctx, static_cast<FILE *>(handle), pv_gettype(v, 3) != OT_NULL, &error);
  }
  else
    return fail(v, "wrong parameter");
  if (!file)
    return fail(v, error);
  // The file is destroyed when it cannot be stored, and the release hook is only set once storing
  // has worked.
  if (pv_setinstanceup(v, 1, as_user(file)) < 0)
  {
    pvstd_file_destroy(file);
    return fail(v, "cannot create file");
  }
  pv_setreleasehook(v, 1, file_release);
  return 0;
}

PVInteger file_typeof(HPIVONVM v)
{
  pv_pushstring(v, "file", -1);
  return 1;
}

// Closes an owned, open handle; never an error, not even for a foreign instance.
PVInteger file_close(HPIVONVM v)
{
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, 1, &p, PVSTD_FILE_TYPE_TAG) < 0)
  {
    // The tag mismatch raised by pv_getinstanceup is cleared, so close on a non-file instance
    // quietly does nothing.
    pv_reseterror(v);
    return 0;
  }
  if (p)
    file_of(p)->Close();
  return 0;
}

const PVStdFunction file_methods[] = {
  {"constructor", file_constructor, 3, "x"},
  {"_typeof", file_typeof, 1, "x"},
  {"close", file_close, 1, "x"},
  {nullptr, nullptr, 0, nullptr},
};

// ---- registration ---------------------------------------------------------------------

// Pushes the registry's value under key (null when missing).
void push_registered(HPIVONVM v, const char *key)
{
  pv_pushregistrytable(v);
  pv_pushstring(v, key, -1);
  // A missing key pushes null, so there is always one value to read. The registry table beneath it
  // is then removed.
  if (pv_rawtryget(v, -2) < 0)
    pv_pushnull(v);
  pv_remove(v, -2);
}

void store_registered(HPIVONVM v, const char *key)
{
  pv_pushregistrytable(v);
  pv_pushstring(v, key, -1);
  // The value on top is copied above the registry and the key and stored in the registry. The
  // value itself stays on top for the caller.
  pv_push(v, -3);
  pv_rawset(v, -3);
  pv_pop(v, 1);
}

// Creates the stream base class once per VM, with the root-table slot "stream".
void ensure_stream_base(HPIVONVM v)
{
  PVInteger top = pv_gettop(v);
  push_registered(v, "std_stream");
  // The stack top is restored before returning, so this check leaves the stack as it found it.
  bool exists = pv_gettype(v, -1) == OT_CLASS;
  pv_settop(v, top);
  if (exists)
    return;
  pv_newclass(v, false);
  pv_settypetag(v, -1, PVSTD_STREAM_TYPE_TAG);
  // Unlike pvstd_register_functions, this loop gives the base methods no native closure name.
  for (const PVStdFunction *e = stream_methods; e->name; ++e)
  {
    pv_pushstring(v, e->name, -1);
    pv_newclosure(v, e->f, 0);
    pv_setparamscheck(v, e->nparamscheck, e->typemask);
    pv_newslot(v, -3, false);
  }
  // The new class stays on the stack after it is stored, so it can be copied into the root table
  // under "stream".
  store_registered(v, "std_stream");
  pv_pushroottable(v);
  pv_pushstring(v, "stream", -1);
  pv_push(v, -3);
  pv_newslot(v, -3, false);
  pv_settop(v, top);
}

PVInteger register_stream_class(HPIVONVM v, const char *name, PVUserPointer tag, const char *key,
  const PVStdFunction *methods, const PVStdFunction *globals)
{
  if (pv_gettype(v, -1) != OT_TABLE)
    return pv_throwerror(v, "table expected");
  // The target table must be on the stack top. After ensure_stream_base it is still there, because
  // that function restores the top.
  PVInteger top = pv_gettop(v);
  ensure_stream_base(v);
  pv_pushstring(v, name, -1);
  push_registered(v, "std_stream");
  // The base class pushed just before is given as the parent, which makes every blob and file
  // instance also pass the stream tag checks of the base methods.
  pv_newclass(v, true);
  pv_settypetag(v, -1, tag);
  pvstd_register_functions(v, methods);
  store_registered(v, key);
  // The target table is now at -3, below the name and the class.
  pv_push(v, -3);
  // The globals go into the target table next to the class. For blob, these are casti2f, castf2i,
  // swap2, swap4 and swapfloat.
  pvstd_register_functions(v, globals);
  pv_pop(v, 1);
  // Stores the class in the target table under name, and the top is then reset to the table alone.
  pv_newslot(v, -3, false);
  pv_settop(v, top);
  return 0;
}

const PVStdFunction io_globals[] = {
  {"loadfile", pvstd_script_loadfile, -2, ".sb"},
  {"dofile", pvstd_script_dofile, -2, ".sb"},
  {"writeclosuretofile", pvstd_script_writeclosuretofile, 3, ".sc"},
  {nullptr, nullptr, 0, nullptr},
};

bool blob_at(HPIVONVM v, PVInteger idx, PVBlob **b)
{
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, idx, &p, PVSTD_BLOB_TYPE_TAG) < 0 || !p)
    return false;
  *b = blob_of(p);
  return true;
}
// A new instance of the registered blob class, left on the stack; null with the stack
// restored when there is no such class or its constructor fails.
PVBlob *new_blob_instance(HPIVONVM v, PVInteger size)
{
  PVInteger top = pv_gettop(v);
  push_registered(v, "std_blob");
  if (pv_gettype(v, -1) != OT_CLASS)
  {
    pv_settop(v, top);
    return nullptr;
  }
  // The calling function's `this` at stack index 1 is used as the `this` of the constructor call.
  pv_push(v, 1);
  pv_pushinteger(v, size);
  PVBlob *b = nullptr;
  // The constructor's result is kept on the stack. On failure, or when the result holds no blob,
  // the stack goes back to its old top.
  if (pv_call(v, 2, true, false) < 0 || !blob_at(v, -1, &b))
  {
    pv_settop(v, top);
    return nullptr;
  }
  // Only the class below the instance is removed, which leaves the new instance on the stack for
  // the caller.
  pv_remove(v, -2);
  return b;
}
} // namespace

PVInteger pvstd_register_bloblib(HPIVONVM v)
{
  return register_stream_class(v, "blob", PVSTD_BLOB_TYPE_TAG, "std_blob", blob_methods, blob_globals);
}

PVInteger pvstd_register_iolib(HPIVONVM v)
{
  if (register_stream_class(v, "file", PVSTD_FILE_TYPE_TAG, "std_file", file_methods, io_globals) < 0)
    return PV_ERROR;
  const struct
  {
    const char *name;
    FILE *handle;
  } standard[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
  for (const auto &s : standard)
  {
    pv_pushstring(v, s.name, -1);
    // The name is popped when the file cannot be created, so the target table is back on top.
    // Files that were added earlier stay in the table.
    if (pvstd_createfile(v, s.handle, false) < 0)
    {
      pv_pop(v, 1);
      return PV_ERROR;
    }
    pv_newslot(v, -3, false);
  }
  return 0;
}

PVUserPointer pvstd_createblob(HPIVONVM v, PVInteger size)
{
  PVInteger top = pv_gettop(v);
  PVBlob *b = new_blob_instance(v, size);
  // A blob without bytes has no buffer to hand out.
  if (!b || !b->GetBuf())
  {
    pv_settop(v, top);
    return nullptr;
  }
  return b->GetBuf();
}

PVRESULT pvstd_getblob(HPIVONVM v, PVInteger idx, PVUserPointer *ptr)
{
  PVBlob *b = nullptr;
  if (!blob_at(v, idx, &b))
    return PV_ERROR;
  *ptr = b->GetBuf();
  return PV_OK;
}

PVInteger pvstd_getblobsize(HPIVONVM v, PVInteger idx)
{
  PVBlob *b = nullptr;
  return blob_at(v, idx, &b) ? b->Size() : -1;
}

PVRESULT pvstd_createfile(HPIVONVM v, FILE *handle, PVBool own)
{
  PVInteger top = pv_gettop(v);
  push_registered(v, "std_file");
  if (pv_gettype(v, -1) != OT_CLASS)
  {
    pv_settop(v, top);
    return PV_ERROR;
  }
  pv_pushroottable(v);
  // The constructor reads argument 3 as ownership: 1 when own is set, null when it is not.
  pv_pushuserpointer(v, handle);
  if (own)
    pv_pushinteger(v, 1);
  else
    pv_pushnull(v);
  if (pv_call(v, 3, true, false) < 0)
  {
    pv_settop(v, top);
    return PV_ERROR;
  }
  // The class below the instance is removed, so the new file instance stays on the stack.
  pv_remove(v, -2);
  return PV_OK;
}

PVRESULT pvstd_getfile(HPIVONVM v, PVInteger idx, FILE **handle)
{
  PVUserPointer p = nullptr;
  if (pv_getinstanceup(v, idx, &p, PVSTD_FILE_TYPE_TAG) < 0 || !p)
    return pv_throwerror(v, "not a file");
  *handle = file_of(p)->Handle();
  return PV_OK;
}

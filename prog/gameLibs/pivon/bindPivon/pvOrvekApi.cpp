/*
 * Exposes engine logging, script loading, timing and file queries to scripts, as functions in a
 * table "orvek" and in the root table. Most entries are plain C++ functions wrapped by
 * register_native_function. The ones that read the VM stack themselves are registered as raw
 * native closures with either no parameter check or only the `this` check, so they test their own
 * arguments. register_orvek_script_api needs the global VM and its root table to exist, and
 * returns silently otherwise.
 */
#include "prog/gameLibs/pivon/bindPivon/pvOrvekApi.h"

#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/memory/frameMemAlloc.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/findFile.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeDispatch.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pvScriptErrorHandler.h"
#include "prog/gameLibs/pivon/bindPivon/pvScriptManagement.h"
#include "script_vm/pvApiCall.h"

#include <cstring>

namespace
{
// Size of the call-stack text that fatal and assertf add.
constexpr int STACK_TEXT_SIZE = 1024;
// Size of the variable-trace text.
constexpr int TRACE_TEXT_SIZE = 4000;

bool orvek_run_script(const char *path) { return run_script_file(path); }
void orvek_include_once(const char *name) { include_script_once(name); }
void orvek_debug(const char *text) { log_printf(LOG_CHANNEL_PIVN, "PV: %s", text); }
void orvek_logerr(const char *text) { log_printf(LOGLEVEL_ERR, "PV: %s", text); }

// Zeroes buf first, so it holds an empty string when no VM is open.
void stack_text(char (&buf)[STACK_TEXT_SIZE])
{
  memset(buf, 0, sizeof(buf));
  if (HPIVONVM v = PivonVM::vm())
    print_script_call_stack(v, buf, STACK_TEXT_SIZE, false);
}

void orvek_fatal(const char *text)
{
  char stack[STACK_TEXT_SIZE];
  stack_text(stack);
  log_set_context(__FILE__, __LINE__);
  // The %.2048s caps the echoed text at 2048 characters, and the call stack follows it.
  log_printf(LOGLEVEL_ERR, "PV fatal error:\n%.2048s\n%s", text, stack);
  // The script stops here (unless it catches the error); the process goes on.
  throw PivonError::format("PV fatal error: %.2048s", text);
}

void orvek_assert(bool) {}

void orvek_assertf(bool cond, const char *text)
{
  if (cond)
    return;
  char stack[STACK_TEXT_SIZE];
  stack_text(stack);
  String msg(0, "%s\n%s", text, stack);
  log_printf(LOG_CHANNEL_PIVN, "PV: %s", msg.str());
}

PVInteger orvek_debug_dump_stack(HPIVONVM v)
{
  print_script_call_stack(v, nullptr, 0, false);
  return 0;
}

PVInteger orvek_get_cur_time() { return getCurTime(); }

bool root_od_file_exist(const char *name) { return od_file_exist(name); }

PivonObject root_find_files(const char *mask)
{
  PivonObject arr = PivonVM::newArray(0);
  FindFileState st;
  if (find_file_first(mask, 0, &st))
    do
      arr.appendToArray(st.foundName);
    while (find_file_next(&st));
  find_file_close(&st);
  return arr;
}

PVInteger root_find_files_ex(HPIVONVM v)
{
  // Script index 1 is `this`, so the mask is at 2 and the optional limit at 3. A missing or
  // wrong-typed argument keeps its default rather than raising an error.
  return pivon_native_guard(v, [v]() -> PVInteger {
    PVInteger top = pv_gettop(v);
    const char *mask = nullptr;
    if (top >= 2 && pv_gettype(v, 2) == OT_STRING)
      pv_getstring(v, 2, &mask);
    // -1 means no limit and 0 means no search. With limit 2, the do-while below adds two entries
    // and then stops before asking for a third.
    PVInteger limit = -1;
    if (top >= 3 && (pv_gettype(v, 3) & PVOBJECT_NUMERIC))
      pv_getinteger(v, 3, &limit);
    PivonObject arr = PivonVM::newArray(0);
    FindFileState st;
    PVInteger made = 0;
    // No search runs without a mask: the answer is then an empty array.
    bool searched = mask && limit != 0;
    if (searched && find_file_first(mask, 0x17, &st))
    {
      do
      {
        PivonObject entry = PivonVM::newTable();
        entry.setSlot("name", st.foundName);
        // Each flag is the attribute bit named by its slot. Size is set only for entries without
        // the directory bit, and each time is omitted when it reads -1.
        entry.setSlot("isDirectory", st.attr & 0x10);
        entry.setSlot("isReadOnly", st.attr & 0x01);
        entry.setSlot("isHidden", st.attr & 0x02);
        entry.setSlot("isSystem", st.attr & 0x04);
        if (!(st.attr & 0x10))
          entry.setSlot("size", st.size64);
        if (st.atime != -1)
          entry.setSlot("accessTime", st.atime);
        if (st.mtime != -1)
          entry.setSlot("modifyTime", st.mtime);
        if (st.ctime != -1)
          entry.setSlot("metadataTime", st.ctime);
        arr.appendToArray(entry);
        made++;
      } while ((limit < 0 || made < limit) && find_file_next(&st));
    }
    if (searched)
      find_file_close(&st);
    pivon_push(v, arr);
    return 1;
  });
}

PVInteger root_load_template_text(HPIVONVM v)
{
  const char *name = nullptr;
  // Only a missing or non-string argument raises a script error; every later failure answers an
  // empty string.
  if (pv_gettop(v) < 2 || pv_gettype(v, 2) != OT_STRING || pv_getstring(v, 2, &name) != PV_OK)
    return pv_throwerror(v, "Incorrect function argument");
  if (!*name)
  {
    pv_pushstring(v, "", 0);
    return 1;
  }
  // Template names stay inside the packs' folders: a name that would leave them (a drive or
  // scheme ':' or a '..') is refused, not rewritten into some other name.
  if (strchr(name, ':') || strstr(name, ".."))
  {
    log_printf(LOGLEVEL_ERR, "load_template_text: refused template name '%s'", name);
    pv_pushstring(v, "", 0);
    return 1;
  }
  String fname(0, "%s.tpl", name);
  FileHandle fp = file_open(fname.str(), OF_READ | OF_PACKS_ONLY);
  if (!fp)
  {
    pv_pushstring(v, "", 0);
    return 1;
  }
  int len = file_length(fp);
  if (len < 0)
  {
    file_close(fp);
    pv_pushstring(v, "", 0);
    return 1;
  }
  IMemAlloc *mem = frame_mem_for_thread();
  // One extra zeroed byte keeps the buffer terminated. The push uses the count actually read,
  // clamped to 0 on a failed read, and the buffer goes back to the frame allocator right after.
  char *buf = static_cast<char *>(mem->alloc(size_t(len) + 1));
  memset(buf, 0, size_t(len) + 1);
  int got = file_read(fp, buf, len);
  file_close(fp);
  pv_pushstring(v, buf, got > 0 ? got : 0);
  mem->free(buf);
  return 1;
}

PVInteger root_tracevar(HPIVONVM v)
{
  HPVOBJECT container, key;
  pv_getstackobj(v, 2, &container);
  pv_getstackobj(v, 3, &key);
  char buf[TRACE_TEXT_SIZE];
  buf[0] = 0;
  pv_tracevar(v, &container, &key, buf, TRACE_TEXT_SIZE);
  // Forces a terminator at the last byte, whatever pv_tracevar wrote.
  buf[TRACE_TEXT_SIZE - 1] = 0;
  pv_pushstring(v, buf, -1);
  return 1;
}
} // namespace

void register_orvek_script_api()
{
  HPIVONVM v = PivonVM::vm();
  PivonObject *root = PivonVM::rootTable();
  if (!v || !root)
    return;
  // A non-null "orvek" slot is reused, so calling this again registers the same names into the
  // same table.
  PivonObject orvek = root->slotValue("orvek");
  if (orvek.isNullValue())
  {
    orvek = PivonVM::newTable();
    root->setSlot("orvek", orvek);
  }
  register_native_function<&orvek_run_script>(orvek, "runScript");
  register_native_function<&orvek_include_once>(orvek, "includeOnce");
  register_native_function<&orvek_debug>(orvek, "debug");
  register_native_function<&orvek_logerr>(orvek, "logerr");
  register_native_function<&orvek_fatal>(orvek, "fatal");
  register_native_function<&orvek_assert>(orvek, "assert");
  register_native_function<&orvek_assertf>(orvek, "assertf");
  PivonObject fn;
  // A null typemask checks only `this`, so scripts call it with no arguments.
  CreateFunctionInTable(fn, orvek, &orvek_debug_dump_stack, "debug_dump_stack", nullptr);
  register_native_function<&orvek_get_cur_time>(orvek, "getCurTime");

  register_native_function<&root_od_file_exist>(*root, "od_file_exist");
  register_native_function<&root_find_files>(*root, "find_files");
  // "*" turns off the VM check, because root_find_files_ex takes optional arguments and tests
  // their types itself.
  CreateFunctionInRoot(fn, &root_find_files_ex, "find_files_ex", "*");
  // The last two closures are built by hand, with the root table at -3 once name and closure are
  // pushed. load_template_text gets no parameter check and relies on its own test, and the stack
  // top is restored at the end.
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  pv_pushstring(v, "load_template_text", -1);
  pv_newclosure(v, &root_load_template_text, 0);
  pv_setnativeclosurename(v, -1, "load_template_text");
  pv_newslot(v, -3, false);
  pv_pushstring(v, "tracevar", -1);
  pv_newclosure(v, &root_tracevar, 0);
  pv_setparamscheck(v, -3, nullptr);
  pv_setnativeclosurename(v, -1, "tracevar");
  pv_newslot(v, -3, false);
  pv_settop(v, top);
}

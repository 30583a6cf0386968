/*
 * Runs script files and console text through the global PivonVM and keeps the list of files that
 * ran. run_script_file opens a file, trying a ".nut" suffix, reads it whole, skips a UTF-8 byte
 * order mark, compiles and runs it, and on success records the name that opened.
 * include_script_once builds its path from the root folder and checks that list before calling
 * run_script_file. The list and the root folder are file-level state, and shutdown_script_vm
 * empties the list before it closes the VM.
 */
#include "prog/gameLibs/pivon/bindPivon/pvScriptManagement.h"

#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvStdErrorOutput.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// The files that ran, each an owned copy from the string allocator (null for an empty path).
struct IncludedScripts
{
  // Entries are allocated from string_allocator and freed only through clear, so the list owns
  // them; a null entry stands for an empty path.
  Tab<char *> list{string_allocator};
  void clear()
  {
    for (int64_t i = 0; i < list.size(); i++)
      string_allocator->free(list[i]);
    list.clear();
  }
  ~IncludedScripts()
  {
    clear();
    list.release();
  }
};
IncludedScripts included_scripts;

constexpr int ROOT_FOLDER_MAX = 515;
// When it is non-empty and shorter than ROOT_FOLDER_MAX it ends in a slash, so include_script_once
// can append a name to it directly.
char script_root_folder[ROOT_FOLDER_MAX + 1] = "";

// Turns a null entry back into the empty text, so comparisons and get_included_scripts never see
// null.
const char *entry_text(const char *e) { return e ? e : ""; }

bool is_included(const char *path)
{
  for (int64_t i = 0; i < included_scripts.list.size(); i++)
    if (path_equal(entry_text(included_scripts.list[i]), path))
      return true;
  return false;
}

// The name the file would be opened by: the name itself when it opens, else name + ".nut".
// The handle of the file that opened, or null.
FileHandle open_script(String &name)
{
  FileHandle fp = file_open(name.str(), OF_READ);
  if (fp)
    return fp;
  // name is changed in place, so the caller sees which name opened; when neither name opens, name
  // keeps the suffix.
  name.append(".nut");
  return file_open(name.str(), OF_READ);
}

// Holds the text that run_console_buffer returns; the pointer stays valid only until a later
// failure assigns it again.
String console_error;
} // namespace

bool run_script_file(const char *path)
{
  // sourceName keeps the name as given for messages and compilation, while opened may gain ".nut"
  // and is the name recorded in the include list.
  String opened(path ? path : "");
  String sourceName(opened);
  FileHandle fp = open_script(opened);
  if (!fp)
  {
    log_set_context(__FILE__, __LINE__);
    log_printf(LOGLEVEL_ERR, "failed to open script file %s", sourceName.str());
    return false;
  }
  int len = file_length(fp);
  // An empty file counts as success but is not added to the include list.
  if (len == 0)
  {
    file_close(fp);
    return true;
  }
  if (len < 0)
  {
    file_close(fp);
    log_set_context(__FILE__, __LINE__);
    log_printf(LOGLEVEL_ERR, "failed to open script file %s", sourceName.str());
    return false;
  }
  // The extra byte is for the terminator, which goes after the bytes actually read; a negative
  // read count gives an empty text.
  std::unique_ptr<char[]> buf(new char[size_t(len) + 1]);
  int got = file_read(fp, buf.get(), len);
  file_close(fp);
  buf[got > 0 ? got : 0] = 0;
  const char *text = buf.get();
  if (got >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB && (uint8_t)text[2] == 0xBF)
    text += 3;

  PivonObject closure, result;
  bool ok = PivonVM::compileText(text, closure, sourceName.str()) && PivonVM::runClosure(closure, result);
  if (ok)
  {
    if (!is_included(opened.str()))
      add_included_script(opened.str());
    return true;
  }
  PivonError err;
  if (HPIVONVM v = PivonVM::vm())
    pvstd_printcallstack(v);
  log_set_context(__FILE__, __LINE__);
  log_printf(LOGLEVEL_ERR, "Error in script '%s': %s", opened.str(), err.message());
  return false;
}

void include_script_once(const char *name)
{
  // The root folder plus the name is handed to simplify_path, which rewrites it in place; the
  // resize then trims the string at the terminator it left.
  std::string path = std::string(script_root_folder) + (name ? name : "");
  simplify_path(path.data());
  path.resize(strlen(path.c_str()));
  // Compare by the file that would run: "a" that opens only as "a.nut" ran as "a.nut".
  String resolved(path.c_str());
  // When the path opens neither as it is nor with ".nut", the check uses the plain path, and
  // run_script_file will then log the failure to open.
  if (FileHandle fp = open_script(resolved))
    file_close(fp);
  else
    resolved = path.c_str();
  if (is_included(resolved.str()))
    return;
  run_script_file(path.c_str());
}

void add_included_script(const char *path)
{
  const char *p = path ? path : "";
  // Duplicates are found ignoring case, unlike is_included; an empty path is stored once, as null.
  for (int64_t i = 0; i < included_scripts.list.size(); i++)
    if (str_icmp(entry_text(included_scripts.list[i]), p) == 0)
      return;
  included_scripts.list.push_back(*p ? mem_strdup(p, string_allocator) : nullptr);
}

void get_included_scripts(Tab<const char *> &out)
{
  // out points into the list's own strings, so they stay valid only until clear or
  // shutdown_script_vm.
  out.resize(included_scripts.list.size());
  for (int64_t i = 0; i < included_scripts.list.size(); i++)
    out[i] = entry_text(included_scripts.list[i]);
}

const char *run_console_buffer(const char *text, PivonObject *result, const PivonObject *thisObj)
{
  PivonObject closure, res;
  if (PivonVM::compileText(text, closure, "console_buffer") && PivonVM::runClosure(closure, res, thisObj))
  {
    if (result)
      *result = res;
    return nullptr;
  }
  PivonError err;
  if (HPIVONVM v = PivonVM::vm())
    pvstd_printcallstack(v);
  console_error = err.message();
  return console_error.str();
}

void set_script_root_folder(const char *path)
{
  if (!path)
    return;
  // strncpy leaves no terminator for long input, hence the explicit zero at ROOT_FOLDER_MAX.
  strncpy(script_root_folder, path, ROOT_FOLDER_MAX);
  script_root_folder[ROOT_FOLDER_MAX] = 0;
  size_t len = strlen(script_root_folder);
  // The slash is added only while there is room for it and the zero. Example: "data" becomes
  // "data/", while "data/" and "data\" are left alone.
  if (len > 0 && len < size_t(ROOT_FOLDER_MAX) && script_root_folder[len - 1] != '/' && script_root_folder[len - 1] != '\\')
  {
    script_root_folder[len] = '/';
    script_root_folder[len + 1] = 0;
  }
}

const char *get_script_root_folder() { return script_root_folder; }

void init_script_vm(int flags)
{
  PivonVM::init(flags);
  if (HPIVONVM v = PivonVM::vm())
    pv_setprintfunc(v, &script_print_to_log, &script_print_to_log);
}

void script_print_to_log(HPIVONVM, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  log_vprintf(LOG_CHANNEL_PIVN, fmt, ap);
  va_end(ap);
}

HPIVONVM get_script_vm() { return PivonVM::vm(); }

void shutdown_script_vm(int flags)
{
  // The include list is emptied before the VM closes, so the next VM starts with no recorded
  // files.
  included_scripts.clear();
  PivonVM::shutdown(flags);
}

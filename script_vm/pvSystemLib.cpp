/*
 * Exposes host facilities to scripts: the environment, the shell, processor and wall clocks,
 * broken-down calendar dates, and file removal and renaming. Each function reads its arguments
 * from stack index 2 onward, pushes at most one result and answers how many values it pushed. The
 * functions go into the table on the stack top through `pvstd_register_systemlib`.
 * `pvstd_register_argv` separately stores the host's argument strings in the root table.
 */
#include "script_vm/pvSystemLib.h"

#include "script_vm/pvStdRegister.h"

#include "prog/engine2/osApiWrappers/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
PVInteger sys_getenv(HPIVONVM v)
{
  const char *name = nullptr;
  // A non-string name or an unset variable pushes nothing and answers 0.
  if (pv_getstring(v, 2, &name) < 0)
    return 0;
  const char *value = getenv(name);
  if (!value)
    return 0;
  pv_pushstring(v, value, -1);
  return 1;
}

// Runs the command in the host's shell and waits for it. Scripts may run any command here,
// so each one is written to the engine log for a later audit.
PVInteger sys_system(HPIVONVM v)
{
  const char *cmd = nullptr;
  if (pv_getstring(v, 2, &cmd) < 0)
    return pv_throwerror(v, "wrong param");
  debug("pivon system(): %s", cmd);
  pv_pushinteger(v, system(cmd));
  return 1;
}

PVInteger sys_clock(HPIVONVM v)
{
  // The `clock()` tick count is divided by one million to give a float.
  pv_pushfloat(v, PVFloat(double(clock()) / 1000000.0));
  return 1;
}

PVInteger sys_time(HPIVONVM v)
{
  pv_pushinteger(v, PVInteger(time(nullptr)));
  return 1;
}

// Precondition: the target table is on the stack top. The key and value are pushed above it, so
// index -3 reaches the table, and `pv_rawset` leaves the stack as it was.
void set_field(HPIVONVM v, const char *name, PVInteger value)
{
  pv_pushstring(v, name, -1);
  pv_pushinteger(v, value);
  pv_rawset(v, -3);
}

PVInteger sys_date(HPIVONVM v)
{
  PVInteger top = pv_gettop(v);
  time_t t = time(nullptr);
  // With no third argument, the time is broken down in local time. Only the integer 'u' selects
  // UTC.
  PVInteger format = 'l';
  if (top > 1)
  {
    PVInteger n = 0;
    pv_getinteger(v, 2, &n);
    t = time_t(n);
  }
  if (top > 2)
    pv_getinteger(v, 3, &format);
  struct tm parts;
  struct tm *ok = format == 'u' ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
  if (!ok)
    return pv_throwerror(v, "crt api failure");
  pv_newtable(v);
  set_field(v, "sec", parts.tm_sec);
  set_field(v, "min", parts.tm_min);
  set_field(v, "hour", parts.tm_hour);
  set_field(v, "day", parts.tm_mday);
  // The month stays zero-based as `struct tm` gives it, while the year has 1900 added to become a
  // full year.
  set_field(v, "month", parts.tm_mon);
  set_field(v, "year", PVInteger(parts.tm_year) + 1900);
  set_field(v, "wday", parts.tm_wday);
  set_field(v, "yday", parts.tm_yday);
  return 1;
}

PVInteger sys_remove(HPIVONVM v)
{
  const char *path = nullptr;
  pv_getstring(v, 2, &path);
  // A missing path and a failing call raise the same error. Success pushes nothing.
  if (!path || remove(path) == -1)
    return pv_throwerror(v, "remove() failed");
  return 0;
}

PVInteger sys_rename(HPIVONVM v)
{
  const char *from = nullptr, *to = nullptr;
  pv_getstring(v, 2, &from);
  pv_getstring(v, 3, &to);
  if (!from || !to || rename(from, to) == -1)
    return pv_throwerror(v, "rename() failed");
  return 0;
}

const PVStdFunction system_functions[] = {
  {"getenv", sys_getenv, 2, ".s"},
  {"system", sys_system, 2, ".s"},
  {"clock", sys_clock, 0, nullptr},
  {"time", sys_time, 1, nullptr},
  {"date", sys_date, -1, ".nn"},
  {"remove", sys_remove, 2, ".s"},
  {"rename", sys_rename, 3, ".ss"},
  {nullptr, nullptr, 0, nullptr},
};
} // namespace

PVInteger pvstd_register_systemlib(HPIVONVM v)
{
  pvstd_register_functions(v, system_functions);
  return 0;
}

PVInteger pvstd_register_argv(HPIVONVM v, PVInteger argc, const char *const *argv)
{
  pv_pushroottable(v);
  pv_pushstring(v, "__argv", -1);
  pv_newarray(v, 0);
  // Each string is pushed and then appended to the array just below it, so the array keeps argv
  // order.
  for (PVInteger i = 0; i < argc; i++)
  {
    pv_pushstring(v, argv[i], -1);
    pv_arrayappend(v, -2);
  }
  // The key and array are consumed into the root table at -3, and the pop removes the root table,
  // leaving the stack as it was.
  pv_newslot(v, -3, false);
  pv_pop(v, 1);
  return 0;
}

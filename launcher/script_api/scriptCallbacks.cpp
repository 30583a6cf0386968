/*
 * Runs the queued payloads on the main thread, each calling its script closure with the root table
 * as `this` and its own stored arguments. The file also holds the helpers those payloads need: the
 * sizes scaled for display and built into the network table, and the CDN settings exchange. In
 * that exchange a worker's table is copied in, and the closure's answer is written back under a
 * mutex shared with cancel and the destructor. It ends with an MD5 hex digest.
 */
#include "launcher/script_api/scriptCallbacks.h"

#include "prog/engine2/coreUtil/md5.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/downloader/vydNetStatus.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Calls the closure with the root table as `this` and the given arguments.
template <class R = void, class... A>
R call_closure(const PivonObject &closure, const A &...args)
{
  // Without a root table, an empty object is passed as `this`.
  const PivonObject *root = PivonVM::rootTable();
  PivonFunction<R> f(root ? *root : PivonObject(), closure);
  return f(args...);
}
} // namespace

void ScriptCbOwnerNull::invoke(const PivonObject &closure) { call_closure(closure, nullptr); }
void ScriptCbOwnerVoid::invoke(const PivonObject &closure) { call_closure(closure); }
void ScriptCbCalleeVoid::invoke(const PivonObject &closure) { call_closure(closure); }
void ScriptCbOwnerBool::invoke(const PivonObject &closure) { call_closure(closure, value); }
void ScriptCbCalleeBool::invoke(const PivonObject &closure) { call_closure(closure, value); }
void ScriptCbOwnerInt::invoke(const PivonObject &closure) { call_closure(closure, PVInteger(value)); }
void ScriptCbCalleeInt::invoke(const PivonObject &closure) { call_closure(closure, PVInteger(value)); }
void ScriptCbOwnerString::invoke(const PivonObject &closure) { call_closure(closure, value.c_str()); }
void ScriptCbCalleeString::invoke(const PivonObject &closure) { call_closure(closure, value.c_str()); }
void ScriptCbOwnerStringUint::invoke(const PivonObject &closure)
{
  call_closure(closure, text.c_str(), PVInteger(number));
}

void ScriptCbOwnerFree::invoke(const PivonObject &closure)
{
  // This item only carries the object so that it is released on the main thread; the closure is
  // never called.
  debug("Unused script callback %s released", script_closure_name(&closure).c_str());
}

void BoolScriptCbOwnerVoid::invoke(const PivonObject &closure)
{
  // A null result pointer discards the closure's answer.
  bool r = call_closure<bool>(closure);
  if (result)
    *result = r;
}

BoolScriptCbOwnerVoidAsync::~BoolScriptCbOwnerVoidAsync()
{
  // Setting the event in the destructor wakes the poster whether the item ran, was dropped or was
  // refused.
  if (done)
    done->set();
  // The base releases the closure.
}

// ---- network values ---------------------------------------------------------------------

ScaledSize scale_size(int64_t n)
{
  auto shown = [](double v) {
    float f = float(v);
    // Truncates toward zero to tenths after rounding to float: 1.99 shows as 1.9.
    return float(std::trunc(double(f) * 10.0) / 10.0);
  };
  ScaledSize r;
  // Checks the largest unit first and takes the first one reaching half a unit. For example,
  // 629145600 bytes is 0.586 GiB, which passes the 0.5 test, so it shows as 0.5 with unit 3.
  double v = double(float(double(n) * std::ldexp(1.0, -30)));
  if (v >= 0.5)
    return {shown(double(n) * std::ldexp(1.0, -30)), 3};
  v = double(float(double(n) * std::ldexp(1.0, -20)));
  if (v >= 0.5)
    return {shown(double(n) * std::ldexp(1.0, -20)), 2};
  v = double(float(double(n) * std::ldexp(1.0, -10)));
  // The KiB step needs more than 1, not half: 1024 bytes gives {1024, 0}, while 2048 gives {2.0,
  // 1}.
  if (v > 1.0)
    return {shown(double(n) * std::ldexp(1.0, -10)), 1};
  r.value = float(n);
  r.unit = 0;
  return r;
}

ScriptCbCalleeNetwork::ScriptCbCalleeNetwork(PivonObject *closure, bool replaceFlag, const VydNetStatus &s)
  : ScriptCbCallee(closure, replaceFlag)
{
  total = scale_size(s.totalSize);
  downloaded = scale_size(s.downloaded);
  // The speed is the sum of the p2p and http rates, each of which is also scaled on its own.
  speed = scale_size(s.p2pRate + s.httpRate);
  uspeed = scale_size(s.uploadRate);
  rest = scale_size(s.remaining);
  p2p = scale_size(s.p2pRate);
  http = scale_size(s.httpRate);
  p2pSeeds = s.p2pPeers;
  httpSeeds = s.httpSeeds;
  eta = int32_t(s.eta);
  active = int32_t(s.activeTime);
  restBytes = s.remaining;
  // The length is bounded by the array, so a record whose text fills the array without a
  // terminator is still read safely.
  sourceError.assign(s.sourceError, strnlen(s.sourceError, sizeof s.sourceError));
}

void ScriptCbCalleeNetwork::invoke(const PivonObject &closure)
{
  PivonObject t = PivonVM::newTable();
  auto pair = [&t](const char *key, const char *unitKey, const ScaledSize &v) {
    t.setSlot(key, v.value);
    t.setSlot(unitKey, PVInteger(v.unit));
  };
  pair("total", "total_m", total);
  pair("downloaded", "downloaded_m", downloaded);
  pair("speed", "speed_m", speed);
  pair("uspeed", "uspeed_m", uspeed);
  pair("rest", "rest_m", rest);
  pair("p2p", "p2p_m", p2p);
  pair("http", "http_m", http);
  t.setSlot("p2p_seeds", PVInteger(p2pSeeds));
  t.setSlot("http_seeds", PVInteger(httpSeeds));
  t.setSlot("eta", PVInteger(eta));
  t.setSlot("active", PVInteger(active));
  t.setSlot("rest_bytes", PVInteger(restBytes));
  t.setSlot("source_error", sourceError.c_str());
  call_closure(closure, t);
}

// ---- CDN settings exchange ----------------------------------------------------------------

TableScriptCbOwnerCdnTable::TableScriptCbOwnerCdnTable(PivonObject *&closure, Table *posterTable, VyEvent *posterEvent)
  : ScriptCbOwner(closure), posterTable_(posterTable), posterEvent_(posterEvent)
{
  if (posterTable)
    copy_ = *posterTable;
}

TableScriptCbOwnerCdnTable::~TableScriptCbOwnerCdnTable()
{
  // The mutex makes cancel and this destructor exclusive, so a cancelled poster's event is never
  // set after the poster has gone.
  VyMutexLock lock(mutex_);
  if (!cancelled_ && posterEvent_)
    posterEvent_->set();
}

void TableScriptCbOwnerCdnTable::cancel()
{
  VyMutexLock lock(mutex_);
  cancelled_ = true;
}

void TableScriptCbOwnerCdnTable::invoke(const PivonObject &closure)
{
  PivonObject t = PivonVM::newTable();
  for (const auto &kv : copy_)
    t.setSlot(kv.first.c_str(), kv.second.c_str());
  PivonObject result = call_closure<PivonObject>(closure, t);

  // The closure runs without the lock; a cancel made while it runs is seen here, and the answer is
  // then dropped.
  VyMutexLock lock(mutex_);
  if (cancelled_ || !posterTable_)
    return;
  PVObjectType rt = result.valueType();
  if (rt != OT_TABLE && rt != OT_ARRAY && rt != OT_CLASS)
    return;
  if (!result.beginIteration())
    return;
  PivonObject k, v;
  while (result.nextIteration(k, v))
  {
    if (k.valueType() != OT_STRING)
      continue;
    std::string text;
    char buf[64];
    switch (v.valueType())
    {
    case OT_BOOL: text = std::string(v.asBool() ? "1" : "0"); break;
    case OT_INTEGER:
      // Only the low 32 bits are printed, as a signed number: 4294967297 becomes "1" and
      // 4294967295 becomes "-1".
      snprintf(buf, sizeof(buf), "%d", int32_t(uint32_t(uint64_t(v.asInteger()))));
      text = buf;
      break;
    case OT_FLOAT:
      snprintf(buf, sizeof(buf), "%g", double(v.asFloat()));
      text = buf;
      break;
    case OT_STRING: text = std::string(v.asString() ? v.asString() : ""); break;
    // Other value types store an empty text, which replaces the poster's value for that key.
    default: break;
    }
    (*posterTable_)[k.asString() ? k.asString() : ""] = text;
  }
  result.endIteration();
}

// ---- digest -------------------------------------------------------------------------------

String md5_hex(const char *text)
{
  if (!text || !*text)
    return String("00000000000000000000000000000000");
  Md5State st;
  md5_init(&st);
  md5_append(&st, text, int(strlen(text)));
  uint8_t d[16];
  md5_finish(&st, d);
  char hex[33];
  for (int i = 0; i < 16; i++)
    snprintf(hex + i * 2, 3, "%02x", d[i]);
  return String(hex);
}

#include "launcher/script_api/projectScriptCalls.h"

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/session/iVyplex2Strings.h"

#include <cmath>

namespace
{
std::string closure_name(const PivonObject &closure)
{
  HPIVONVM v = PivonVM::vm();
  if (!v || closure.valueType() != OT_CLOSURE)
    return {};
  PVInteger top = pv_gettop(v);
  closure.push();
  std::string name;
  if (pv_getclosurename(v, -1) >= 0)
  {
    const char *s = nullptr;
    if (pv_getstring(v, -1, &s) >= 0 && s)
      name = s;
  }
  pv_settop(v, top);
  return name;
}

// Runs one call against a closure on the main thread.
template <class... A> void run_closure(const PivonObject &closure, const A &...args)
{
  if (!PivonVM::vm())
  {
    debug("Warning: PivonVM is down");
    return;
  }
  if (closure.isNullValue())
    return;
  if (closure.valueType() != OT_CLOSURE)
  {
    logerr("Attempt to call script callback of invalid type 0x%08X", unsigned(closure.valueType()));
    return;
  }
  try
  {
    PivonFunction<void>(*PivonVM::rootTable(), closure)(args...);
  }
  catch (const PivonError &)
  {
    debug("Script callback %s call failed", closure_name(closure).c_str());
  }
}

template <class... A> void call_once(ProjectClosure &slot, const A &...args)
{
  std::unique_ptr<PivonObject> closure = slot.take();
  if (closure)
    run_closure(*closure, args...);
}

// A byte count as a (value, unit) pair: GiB, MiB, KiB with one decimal kept, or bytes.
void scale_size(int64_t n, float &value, int &unit)
{
  auto shown = [](double v) { return float(std::trunc(double(float(v)) * 10.0) / 10.0); };
  double v = double(n) / double(1u << 30);
  if (float(v) >= 0.5f)
  {
    value = shown(v), unit = 3;
    return;
  }
  v = double(n) / double(1u << 20);
  if (float(v) >= 0.5f)
  {
    value = shown(v), unit = 2;
    return;
  }
  v = double(n) / 1024.0;
  if (float(v) > 1.0f)
  {
    value = shown(v), unit = 1;
    return;
  }
  value = float(n), unit = 0;
}

std::string &bundle_path()
{
  static std::string path;
  return path;
}
} // namespace

void ProjectClosure::assign(const PivonObject &closure)
{
  auto copy = std::make_unique<PivonObject>(closure);
  reset();
  closure_ = std::move(copy);
}

void ProjectClosure::reset() { closure_.reset(); }

void project_call_once(ProjectClosure &slot) { call_once(slot); }
void project_call_once(ProjectClosure &slot, bool value) { call_once(slot, value); }
void project_call_once(ProjectClosure &slot, int32_t value) { call_once(slot, value); }

void project_call(ProjectClosure &slot, int32_t value)
{
  if (slot.held())
    run_closure(*slot.get(), value);
}

void project_call(ProjectClosure &slot, const char *text)
{
  if (slot.held())
    run_closure(*slot.get(), text);
}

void project_call(ProjectClosure &slot, const VydNetStatus &r)
{
  if (!slot.held() || !PivonVM::vm())
    return;
  PivonObject table = PivonVM::newTable();
  auto put = [&](const char *key, int64_t n) {
    float value = 0;
    int unit = 0;
    scale_size(n, value, unit);
    table.setSlot(key, value);
    table.setSlot((std::string(key) + "_m").c_str(), unit);
  };
  put("total", r.totalSize);
  put("downloaded", r.downloaded);
  put("speed", r.p2pRate + r.httpRate);
  put("uspeed", r.uploadRate);
  put("rest", r.remaining);
  put("p2p", r.p2pRate);
  put("http", r.httpRate);
  table.setSlot("p2p_seeds", int32_t(r.p2pPeers));
  table.setSlot("http_seeds", int32_t(r.httpSeeds));
  table.setSlot("eta", int32_t(r.eta));
  table.setSlot("active", int32_t(r.paused ? 0 : 1));
  run_closure(*slot.get(), table);
}

void project_post(ProjectClosure &slot, int32_t value)
{
  // Until the script callback queue exists the call runs at once: the main loop runs a posted
  // call before the project's next event, so the order the scripts see is the same.
  project_call(slot, value);
}

void project_post(ProjectClosure &slot, bool value)
{
  if (slot.held())
    run_closure(*slot.get(), value);
}

std::string project_game_bundle_path() { return bundle_path(); }

namespace
{
std::string &game_dir()
{
  static std::string path;
  return path;
}
} // namespace

std::string project_game_dir() { return game_dir(); }

void set_project_game_dir(const std::string &path) { game_dir() = path; }

void set_project_game_bundle_path(const std::string &path) { bundle_path() = path; }

std::string project_file_list_text(IVyplex2Strings *list, const char *overflowFormat)
{
  std::string out;
  if (!list)
    return out;
  const uint32_t n = list->size();
  for (uint32_t i = 0; i < n && i < 5; ++i)
  {
    const char *s = list->get(i);
    out += s ? s : "";
    out += "\n";
  }
  if (n > 5 && overflowFormat)
  {
    // The format is a localized text: only its first integer placeholder is filled and "%%"
    // gives "%"; anything else is copied as it is (never handed to printf).
    bool filled = false;
    for (const char *p = overflowFormat; *p; ++p)
    {
      if (p[0] == '%' && p[1] == '%')
        out += '%', ++p;
      else if (!filled && p[0] == '%' && (p[1] == 'd' || p[1] == 'u' || p[1] == 'i'))
        out += std::to_string(n - 5), ++p, filled = true;
      else
        out += *p;
    }
    out += "\n";
  }
  return out;
}


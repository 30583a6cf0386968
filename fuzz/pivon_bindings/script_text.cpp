// Fuzzes script text run through the host bindings: compileText + runClosure with the bindings
// registered (the table "orvek", a native with a typemask, bound variables, the blob library).
// Every input must end in a result or a script error, never in a crash or a sanitizer report.
// Time and memory are bounded: the run stops with an error after a budget of executed lines,
// and the VM's heap refuses blocks beyond a budget of live bytes; both stop the script by an
// exception, which the VM turns into a script error at the native boundary that runs it.
#include "prog/engine2/memory/memAlloc.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pvOrvekApi.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvStreamLib.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace
{
constexpr int64_t LINE_BUDGET = 20000;
constexpr size_t HEAP_BUDGET = size_t(256) << 20;

// The VM's heap with a budget of live bytes; a request beyond it throws std::bad_alloc.
class BudgetHeap final : public IMemAlloc
{
public:
  IMemAlloc *base = nullptr;
  size_t live = 0;

  void destroy() override {}
  bool isFull() override { return live >= HEAP_BUDGET; }
  size_t getSize(void *p) override { return base->getSize(p); }
  void *alloc(size_t sz) override
  {
    check(sz, 0);
    void *p = base->alloc(sz);
    live += base->getSize(p);
    return p;
  }
  void *tryAlloc(size_t sz) override
  {
    if (live + sz > HEAP_BUDGET)
      return nullptr;
    void *p = base->tryAlloc(sz);
    if (p)
      live += base->getSize(p);
    return p;
  }
  void *allocAligned(size_t sz, size_t alignment, void **base_out) override
  {
    check(sz, 0);
    void *p = base->allocAligned(sz, alignment, base_out);
    live += base->getSize(*base_out);
    return p;
  }
  void shrink(void *p, size_t sz) override
  {
    live -= base->getSize(p);
    base->shrink(p, sz);
    live += base->getSize(p);
  }
  bool resizeInPlace(void *p, size_t sz) override
  {
    size_t old = base->getSize(p);
    check(sz, old);
    bool ok = base->resizeInPlace(p, sz);
    live = live - old + base->getSize(p);
    return ok;
  }
  void *realloc(void *p, size_t sz) override
  {
    size_t old = p ? base->getSize(p) : 0;
    check(sz, old);
    void *np = base->realloc(p, sz);
    live = live - old + (np ? base->getSize(np) : 0);
    return np;
  }
  void free(void *p) override
  {
    if (!p)
      return;
    live -= base->getSize(p);
    base->free(p);
  }

private:
  void check(size_t sz, size_t old)
  {
    if (sz > HEAP_BUDGET || live - old + sz > HEAP_BUDGET)
      throw std::bad_alloc();
  }
};

BudgetHeap budget_heap;
int64_t lines_left = 0;

struct OutOfLines
{
};

void line_hook(PVVM *, int64_t, const char *, int64_t, const char *)
{
  if (--lines_left < 0)
    throw OutOfLines();
}

void quiet_print(HPIVONVM, const char *, ...) {}

PVInteger takes_string(HPIVONVM v)
{
  const char *s = nullptr;
  pv_getstring(v, 2, &s);
  pv_pushinteger(v, PVInteger(strlen(s)));
  return 1;
}

// Runs the closure in slot 2 with the root table as this; an exception of the budgets (or any
// other) below this native becomes a script error here.
PVInteger run_closure(HPIVONVM v)
{
  pv_push(v, 2);
  pv_pushroottable(v);
  if (pv_call(v, 1, true, true) != PV_OK)
    return -1;
  return 1;
}

int32_t bound_int = 0;
float bound_float = 0;
ScriptStringVar<8> bound_text;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 4096)
    return 0;
  static bool heap_installed = false;
  if (!heap_installed)
  {
    PVVM *probe = pv_open(16); // sets the engine's allocators up
    pv_close(probe);
    budget_heap.base = script_allocator;
    script_allocator = &budget_heap;
    heap_installed = true;
  }

  PivonVM::init(0);
  HPIVONVM v = PivonVM::vm();
  pv_setprintfunc(v, &quiet_print, &quiet_print);
  pv_enabledebuginfo(v, true);
  pv_pushroottable(v);
  pvstd_register_bloblib(v);
  pv_pop(v, 1);
  register_orvek_script_api();
  PivonObject fn;
  CreateFunctionInRoot(fn, &takes_string, "takesString", "s");
  CreateFunctionInRoot(fn, &run_closure, "__run", ".");
  PivonObject vars = PivonVM::newTable();
  PivonVM::rootTable()->setSlot("vars", vars);
  prepare_bound_var_table(vars);
  bind_script_var(vars, "i", &bound_int);
  bind_script_var(vars, "f", &bound_float);
  bind_script_var(vars, "s", bound_text.base());
  bind_script_const(vars, "C", int32_t(1));

  std::string text(reinterpret_cast<const char *>(data), size);
  PivonObject closure, res;
  if (PivonVM::compileText(text.c_str(), closure, "fuzz.nut"))
  {
    lines_left = LINE_BUDGET;
    pv_setnativedebughook(v, &line_hook);
    PVInteger top = pv_gettop(v);
    PivonVM::rootTable()->push();
    PivonVM::rootTable()->pushSlot("__run");
    pv_remove(v, -2);
    pv_pushroottable(v);
    closure.push();
    // The outermost call: a failure is the run's script error, never an exception here.
    if (pv_call(v, 2, true, false) == PV_OK)
      res.attachToStackValue(-1);
    pv_settop(v, top);
    pv_setnativedebughook(v, nullptr);
  }
  if (pv_gettop(v) != 0)
    abort();
  closure.reset();
  res.reset();
  fn.reset();
  vars.reset();
  PivonVM::shutdown();
  return 0;
}

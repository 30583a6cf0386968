/*
 * Calls a holder's closure through ScriptCbOwner and ScriptCbCallee items. One-shot calls move the
 * closure into an owning item and run it at once. Repeating calls run an item that borrows the
 * held pointer, and posts queue a borrowing item through post_script_callback.
 */
#include "launcher/script_api/projectScriptCalls.h"

#include "launcher/script_api/scriptCallbacks.h"

namespace
{
// Takes the closure out of the holder into a new heap object that an owning call takes over.
PivonObject *take(ScriptClosureOwner &slot)
{
  if (!slot.get())
    return nullptr;
  // The copy outlives the reset of the holder, and the Item takes ownership of it.
  PivonObject *closure = new PivonObject(*slot.get());
  slot.reset();
  return closure;
}

template <class Item, class... A> void run_once(ScriptClosureOwner &slot, A... args)
{
  PivonObject *closure = take(slot);
  if (!closure)
    return;
  Item item(closure, args...);
  // Runs synchronously on the caller's thread.
  item.run();
}

template <class Item, class... A> void run_borrowed(ScriptClosureOwner &slot, A &&...args)
{
  if (!slot.get())
    return;
  Item item(slot.get(), true, std::forward<A>(args)...);
  item.run();
}
} // namespace

void project_call_once(ScriptClosureOwner &slot) { run_once<ScriptCbOwnerVoid>(slot); }
void project_call_once(ScriptClosureOwner &slot, bool value) { run_once<ScriptCbOwnerBool>(slot, value); }
void project_call_once(ScriptClosureOwner &slot, int32_t value) { run_once<ScriptCbOwnerInt>(slot, value); }
void project_call(ScriptClosureOwner &slot, int32_t value) { run_borrowed<ScriptCbCalleeInt>(slot, value); }
// A null text is sent as an empty string.
void project_call(ScriptClosureOwner &slot, const char *text) { run_borrowed<ScriptCbCalleeString>(slot, std::string(text ? text : "")); }
void project_call(ScriptClosureOwner &slot, const VydNetStatus &status) { run_borrowed<ScriptCbCalleeNetwork>(slot, status); }

void project_post(ScriptClosureOwner &slot, int32_t value)
{
  // The int post passes false, where every other borrowing item passes true.
  if (slot.get())
    post_script_callback(new ScriptCbCalleeInt(slot.get(), false, value));
}

void project_post(ScriptClosureOwner &slot, bool value)
{
  if (slot.get())
    post_script_callback(new ScriptCbCalleeBool(slot.get(), true, value));
}

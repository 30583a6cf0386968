/*
 * Holds one heap copy of a script closure and removes every queued callback borrowing that pointer
 * before replacing or releasing it, so none outlives it.
 */
#include "launcher/script_api/scriptClosureOwner.h"

#include "launcher/script_api/scriptCbQueue.h"

ScriptClosureOwner::~ScriptClosureOwner()
{
  reset();
  free_script_object(held_);
}

void ScriptClosureOwner::assign(const PivonObject &closure)
{
  if (held_)
    script_cb_queue().removeByClosure(held_);
  PivonObject *previous = held_;
  held_ = new PivonObject(closure);
  free_script_object(previous);
}

void ScriptClosureOwner::reset()
{
  if (!held_)
    return;
  script_cb_queue().removeByClosure(held_);
  free_script_object(held_);
}

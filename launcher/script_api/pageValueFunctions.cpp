/*
 * Converts between script values and the shell's PageValue, whose kind is 1 integer, 2 float, 3
 * string or 4 bool. setValue reads the script type, and getValue pushes the stored value onto the
 * VM stack and wraps it.
 */
#include "launcher/script_api/pageValueFunctions.h"

#include "launcher/script_api/shellServices.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"

void script_set_value(const char *id, PivonObject value)
{
  PageValue v;
  switch (value.valueType())
  {
    case OT_BOOL:
      v.kind = 4;
      v.boolValue = value.asBool();
      break;
    case OT_INTEGER:
      v.kind = 1;
      // Keeps the low 32 bits, so 4294967297 (2^32 + 1) becomes 1.
      v.intValue = int(int32_t(uint32_t(uint64_t(value.asInteger()))));
      break;
    case OT_FLOAT:
      v.kind = 2;
      v.floatValue = float(value.asFloat());
      break;
    case OT_STRING:
      v.kind = 3;
      v.stringValue = value.asString();
      break;
    default: return;
  }
  shell_services().setElementValue(id, v);
}

PivonObject script_get_value(const char *id, PivonObject)
{
  PageValue v = shell_services().getElementValue(id);
  HPIVONVM vm = PivonVM::vm();
  // No VM, or a kind outside 1-4, gives script null.
  if (!vm || v.kind < 1 || v.kind > 4)
    return PivonObject();
  switch (v.kind)
  {
    case 1: pivon_push(vm, v.intValue); break;
    case 2: pivon_push(vm, v.floatValue); break;
    case 3: pivon_push(vm, v.stringValue.c_str()); break;
    default: pivon_push(vm, v.boolValue); break;
  }
  // The value is wrapped from the stack top and then popped, which leaves the stack as it was.
  PivonObject out;
  out.attachToStackValue(-1);
  pv_pop(vm, 1);
  return out;
}

void updateCarousel(const char *html)
{
  if (*html)
    shell_services().updateCarousel(html);
}

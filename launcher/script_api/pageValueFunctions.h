// The scripts' type-dispatching element value functions and the carousel's content, through the
// shell's page services. Main thread.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

// setValue(id, value): by the value's script type, the element's value becomes the bool, the
// integer (cut to 32 bits), the float or the text; values of other types change nothing.
void script_set_value(const char *id, PivonObject value);
// getValue(id, ignored): the element's value as an integer, float, string or bool; null for a
// missing element or a value of another kind.
PivonObject script_get_value(const char *id, PivonObject ignored);
// updateCarousel(text): the carousel's next slides; an empty text is ignored.
void updateCarousel(const char *html);

// Form controls of the page and their typed values: a check box or radio button holds its
// checked bit as a boolean, an edit its text, a numeric input a number, a select the value of
// its chosen option; any other element holds the value last set on it.
#pragma once

#include "platform/uikit/element.h"

#include <vector>

namespace uikit
{
uint32_t controlType(const Element *e);
// The element itself or its nearest ancestor that is a control (a click inside a button is
// the button's).
Element *controlOf(Element *e);
std::vector<Element *> optionsOf(Element *select);
Element *selectedOption(Element *select);
void chooseOption(Element *select, Element *option);
std::string optionValue(const Element *option);
std::string editText(Element *e);
void setEditText(Element *e, std::string text);
int32_t getValue(Element *e, UiKitValue *out);
int32_t setValue(Element *e, const UiKitValue *v);
}  // namespace uikit

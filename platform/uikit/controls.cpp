/*
 * Maps elements to control kinds by tag and input type, and reads and writes their typed values as
 * UiKitValue. A value comes from state bits (checked, or the option marked UIKIT_STATE_CURRENT),
 * from the element's stored value, or, when nothing is stored, from its attributes or text.
 * Writers update the stored value or state and mark the window dirty. getValue prefers the
 * control's own rule and falls back to whatever value is stored.
 */
#include "platform/uikit/controls.h"

#include "platform/uikit/utf.h"
#include "platform/uikit/values.h"
#include "platform/uikit/window.h"

#include <cstdio>
#include <cstdlib>

namespace uikit
{
namespace
{
// A missing type reads as "text". The type is lowercased, so "CheckBox" matches.
std::string inputType(const Element *e)
{
  const std::string *t = e->attr("type");
  return t ? asciiLower(*t) : std::string("text");
}

void markDirty(Element *e)
{
  if (e->window)
    e->window->markDirty();
}
}  // namespace

// Any input type not named here, such as "email", is an edit.
uint32_t controlType(const Element *e)
{
  if (e->tag == "button")
    return UIKIT_CTL_BUTTON;
  if (e->tag == "textarea")
    return UIKIT_CTL_TEXTAREA;
  if (e->tag == "select")
    return UIKIT_CTL_SELECT_SINGLE;
  if (e->tag != "input")
    return UIKIT_CTL_NO;
  std::string t = inputType(e);
  if (t == "checkbox")
    return UIKIT_CTL_CHECKBOX;
  if (t == "radio")
    return UIKIT_CTL_RADIO;
  if (t == "button" || t == "submit" || t == "reset")
    return UIKIT_CTL_BUTTON;
  if (t == "number" || t == "range")
    return UIKIT_CTL_NUMERIC;
  if (t == "password")
    return UIKIT_CTL_PASSWORD;
  if (t == "hidden")
    return UIKIT_CTL_HIDDEN;
  return UIKIT_CTL_EDIT;
}

// The walk stops at the first non-element or at the top, answering null there.
Element *controlOf(Element *e)
{
  for (Element *n = e; n && n->isElement(); n = n->parent)
    if (controlType(n) != UIKIT_CTL_NO)
      return n;
  return nullptr;
}

// The whole subtree is searched in document order, so options nested deeper are found too.
std::vector<Element *> optionsOf(Element *select)
{
  std::vector<Element *> out;
  for (Element *n = nextInOrder(select, select); n; n = nextInOrder(n, select))
    if (n->isElement() && n->tag == "option")
      out.push_back(n);
  return out;
}

// Order: the option in the current state, then one with a selected attribute, then the first
// option. Null only when there are none.
Element *selectedOption(Element *select)
{
  std::vector<Element *> options = optionsOf(select);
  for (Element *o : options)
    if (o->state & UIKIT_STATE_CURRENT)
      return o;
  for (Element *o : options)
    if (o->attr("selected"))
      return o;
  return options.empty() ? nullptr : options.front();
}

void chooseOption(Element *select, Element *option)
{
  for (Element *o : optionsOf(select))
    o->state = o == option ? (o->state | UIKIT_STATE_CURRENT) : (o->state & ~UIKIT_STATE_CURRENT);
  markDirty(select);
}

std::string optionValue(const Element *option)
{
  const std::string *v = option->attr("value");
  // A value attribute wins even when empty; otherwise the option's text is used.
  return v ? *v : option->textContent();
}

std::string editText(Element *e)
{
  // A stored string wins. Next comes a textarea's text, then the value attribute, then empty.
  if (e->value.type == UIKIT_T_STRING)
    return e->value.s;
  if (e->tag == "textarea")
    return e->textContent();
  const std::string *v = e->attr("value");
  return v ? *v : std::string();
}

void setEditText(Element *e, std::string text)
{
  e->value.type = UIKIT_T_STRING;
  e->value.s = std::move(text);
  markDirty(e);
}

int32_t getValue(Element *e, UiKitValue *out)
{
  valueClear(out);
  switch (controlType(e))
  {
    case UIKIT_CTL_CHECKBOX:
    case UIKIT_CTL_RADIO:
      valueIntDataSet(out, (e->state & UIKIT_STATE_CHECKED) ? 1 : 0, UIKIT_T_BOOL, 0);
      return UIKIT_OK;
    case UIKIT_CTL_EDIT:
    case UIKIT_CTL_PASSWORD:
    case UIKIT_CTL_HIDDEN:
    case UIKIT_CTL_TEXTAREA:
    {
      std::u16string s = utf8To16(editText(e));
      valueStringDataSet(out, s.data(), uint32_t(s.size()), 0);
      return UIKIT_OK;
    }
    case UIKIT_CTL_SELECT_SINGLE:
    {
      Element *o = selectedOption(e);
      if (o)
      {
        std::u16string s = utf8To16(optionValue(o));
        valueStringDataSet(out, s.data(), uint32_t(s.size()), 0);
      }
      return UIKIT_OK;
    }
    case UIKIT_CTL_NUMERIC:
      // With nothing stored, the value attribute must parse whole. "5" gives INT 5, "2.5" gives
      // FLOAT 2.5, and "5px" or an empty attribute gives an empty value.
      if (e->value.type == UIKIT_T_UNDEFINED)
      {
        const std::string *v = e->attr("value");
        if (v && !v->empty())
        {
          char *end = nullptr;
          double d = std::strtod(v->c_str(), &end);
          if (end && *end == 0)
          {
            if (d == double(int32_t(d)))
              valueIntDataSet(out, int32_t(d), UIKIT_T_INT, 0);
            else
              valueFloatDataSet(out, d, UIKIT_T_FLOAT, 0);
          }
        }
        return UIKIT_OK;
      }
      break;
    default:
      break;
  }
  const StoredValue &sv = e->value;
  switch (sv.type)
  {
    case UIKIT_T_BOOL:
    case UIKIT_T_INT: valueIntDataSet(out, sv.i, sv.type, 0); break;
    case UIKIT_T_FLOAT: valueFloatDataSet(out, sv.f, UIKIT_T_FLOAT, 0); break;
    case UIKIT_T_STRING:
    {
      std::u16string s = utf8To16(sv.s);
      valueStringDataSet(out, s.data(), uint32_t(s.size()), 0);
      break;
    }
    // Other types copy only the type tag.
    default: out->t = sv.type; break;
  }
  return UIKIT_OK;
}

namespace
{
std::string asText(const UiKitValue *v)
{
  char buf[64];
  switch (v->t)
  {
    // Bool and int read the low 32 bits of `d`. "%g" keeps six significant digits, so 0.1234567
    // becomes "0.123457".
    case UIKIT_T_BOOL: return uint32_t(v->d) ? "true" : "false";
    case UIKIT_T_INT: std::snprintf(buf, sizeof buf, "%d", int32_t(uint32_t(v->d))); return buf;
    case UIKIT_T_FLOAT:
    {
      double d = 0;
      valueFloatData(v, &d);
      std::snprintf(buf, sizeof buf, "%g", d);
      return buf;
    }
    case UIKIT_T_STRING:
    {
      const char16_t *chars = nullptr;
      uint32_t n = 0;
      valueStringData(v, &chars, &n);
      return utf16To8(chars, n);
    }
    default: return {};
  }
}
}  // namespace

int32_t setValue(Element *e, const UiKitValue *v)
{
  // Types above string are refused before anything changes.
  if (v->t > UIKIT_T_STRING)
    return UIKIT_INVALID_PARAMETER;
  switch (controlType(e))
  {
    case UIKIT_CTL_CHECKBOX:
    case UIKIT_CTL_RADIO:
    {
      // Only bool or int is accepted. Nonzero sets the checked bit and zero clears it.
      if (v->t != UIKIT_T_BOOL && v->t != UIKIT_T_INT)
        return UIKIT_INVALID_PARAMETER;
      bool on = uint32_t(v->d) != 0;
      changeState(e, on ? uint32_t(UIKIT_STATE_CHECKED) : 0u, on ? 0u : uint32_t(UIKIT_STATE_CHECKED));
      return UIKIT_OK;
    }
    case UIKIT_CTL_EDIT:
    case UIKIT_CTL_PASSWORD:
    case UIKIT_CTL_HIDDEN:
    // Any value is stored as text, so int 42 becomes "42".
    case UIKIT_CTL_TEXTAREA: setEditText(e, asText(v)); return UIKIT_OK;
    case UIKIT_CTL_SELECT_SINGLE:
    {
      // The value is compared as text with each option's value. With no match the chosen option
      // stays as it was.
      std::string wanted = asText(v);
      for (Element *o : optionsOf(e))
        if (optionValue(o) == wanted)
        {
          chooseOption(e, o);
          return UIKIT_OK;
        }
      return UIKIT_INVALID_PARAMETER;
    }
    default: break;
  }
  // Other controls and plain elements store the value as given, in its own type.
  StoredValue sv;
  sv.type = v->t;
  if (v->t == UIKIT_T_BOOL || v->t == UIKIT_T_INT)
    sv.i = int32_t(uint32_t(v->d));
  else if (v->t == UIKIT_T_FLOAT)
    valueFloatData(v, &sv.f);
  else if (v->t == UIKIT_T_STRING)
    sv.s = asText(v);
  e->value = std::move(sv);
  markDirty(e);
  return UIKIT_OK;
}
}  // namespace uikit

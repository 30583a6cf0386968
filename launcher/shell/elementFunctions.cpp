/*
 * Gives script code access to the launcher page's elements through the UI kit. find_element_by_id
 * and collect_elements turn an id or a CSS selector into element handles. The setters and getters
 * then change or read their state bits, style, attributes, text, HTML and values. Text crosses
 * between UTF-8 callers and the kit's UTF-16 through two shared buffers, so a returned string
 * stays valid only until the next string read. add_element_services hands some of these to the
 * script services as lambdas that copy strings out of the shared buffer.
 */
#include "launcher/shell/elementFunctions.h"

#include "launcher/script_api/shellServices.h"
#include "launcher/shell/appWindow.h"
#include "launcher/shell/htmlSanitizer.h"
#include "launcher/shell/outsideContent.h"
#include "launcher/shell/uiKitLoader.h"
#include "launcher/shell/windowHostServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyStrings.h"

#include <cstdio>
#include <string>

namespace
{
// The text result of the last string read, and the converted value of the last write.
std::string utf8_buffer;
std::u16string utf16_buffer;

// Keeps the first element and returns 1, which ends the search there; every_match returns 0 and so
// collects every match.
int32_t first_match(HELEMENT he, void *param)
{
  *static_cast<HELEMENT *>(param) = he;
  return 1;
}

int32_t every_match(HELEMENT he, void *param)
{
  static_cast<std::vector<HELEMENT> *>(param)->push_back(he);
  return 0;
}

void receive_utf16(const char16_t *str, uint32_t length, void *param)
{
  static_cast<std::u16string *>(param)->assign(str, length);
}

bool is_plain_id(const char *text)
{
  // Only letters, digits, _ and - are allowed: "play_btn" is plain, while "#play" or ".btn a" is
  // not and is used as a selector. An empty string counts as plain.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '-'))
      return false;
  return true;
}

bool starts_with(const std::u16string &text, const char16_t *prefix)
{
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// Reads the element's value; false when there is no such element.
struct KitValue
{
  // Owns one kit value, initialized on construction and cleared on destruction, so every early
  // return releases it.
  UiKitValue v{};
  KitValue() { load_ui_kit()->ValueInit(&v); }
  ~KitValue() { load_ui_kit()->ValueClear(&v); }
};

void store_value(const char *id, KitValue &value)
{
  if (HELEMENT he = find_element_by_id(id))
    load_ui_kit()->SciterSetValue(he, &value.v);
}
}  // namespace

HELEMENT find_element_by_id(const char *id)
{
  const UiKitApi *kit = load_ui_kit();
  HELEMENT root = nullptr;
  // The root is held with Use/Unuse around the selection; a null id still acquires and releases
  // it, and the result is null.
  if (kit->SciterGetRootElement(get_ui_window(), &root) != UIKIT_OK || !root || kit->Sciter_UseElement(root) != UIKIT_OK)
    return nullptr;
  HELEMENT found = nullptr;
  if (id)
  {
    char selector[2048];
    // The id is quoted into an attribute selector; snprintf cuts ids longer than 2040 characters.
    snprintf(selector, sizeof(selector), "[id='%s']", id);
    kit->SciterSelectElements(root, selector, first_match, &found);
  }
  kit->Sciter_UnuseElement(root);
  return found;
}

void collect_elements(const char *target, std::vector<HELEMENT> &out)
{
  if (!target)
    return;
  // A plain id takes the exact lookup and adds at most one element; anything else goes to the kit
  // as a CSS selector and may add many.
  if (is_plain_id(target))
  {
    if (HELEMENT he = find_element_by_id(target))
      out.push_back(he);
    else
      debug("DOM element %s not found", target);
    return;
  }
  const UiKitApi *kit = load_ui_kit();
  HELEMENT root = nullptr;
  // out may already hold elements; comparing sizes logs only when this selector added none.
  size_t before = out.size();
  if (kit->SciterGetRootElement(get_ui_window(), &root) == UIKIT_OK && root)
    kit->SciterSelectElements(root, target, every_match, &out);
  if (out.size() == before)
    debug("No DOM elements matching selector %s", target);
}

void exit_launcher()
{
  flushDebugFile();
  window_host_services().terminate();
}

void set_caption(const char *text)
{
  if (text && *text)
    window_host_services().setTitle(text);
}

void set_control_state(const char *target, int toSet, int toClear)
{
  std::vector<HELEMENT> elements;
  collect_elements(target, elements);
  // toSet and toClear are state bit masks; enable_element, for example, passes 0 and
  // UIKIT_STATE_DISABLED to clear the disabled bit.
  for (HELEMENT he : elements)
    load_ui_kit()->SciterSetElementState(he, uint32_t(toSet), uint32_t(toClear), 1);
}

int get_control_state(const char *id)
{
  uint32_t state = 0;
  HELEMENT he = find_element_by_id(id);
  // A missing element or a failed read gives 0, so is_element_enabled reports true and
  // is_element_checked false for an unknown id.
  if (!he || load_ui_kit()->SciterGetElementState(he, &state) != UIKIT_OK)
    return 0;
  return int(state);
}

void enable_element(const char *target) { set_control_state(target, 0, UIKIT_STATE_DISABLED); }
void disable_element(const char *target) { set_control_state(target, UIKIT_STATE_DISABLED, 0); }
void check_element(const char *target) { set_control_state(target, UIKIT_STATE_CHECKED, 0); }
void uncheck_element(const char *target) { set_control_state(target, 0, UIKIT_STATE_CHECKED); }

bool is_element_enabled(const char *id) { return (get_control_state(id) & UIKIT_STATE_DISABLED) == 0; }
bool is_element_checked(const char *id) { return (get_control_state(id) & UIKIT_STATE_CHECKED) != 0; }

void set_style_attribute(const char *target, const char *name, const char *value)
{
  if (!name)
    return;
  // Converted once before the loop; each element gets the same value and is redrawn after the
  // change.
  vy_utf8_to_ucs2_into(value ? value : "", utf16_buffer);
  std::vector<HELEMENT> elements;
  collect_elements(target, elements);
  for (HELEMENT he : elements)
  {
    load_ui_kit()->SciterSetStyleAttribute(he, name, utf16_buffer.c_str());
    load_ui_kit()->SciterUpdateElement(he, 1);
  }
}

void show_element(const char *target) { set_style_attribute(target, "visibility", "visible"); }
void hide_element(const char *target) { set_style_attribute(target, "visibility", "hidden"); }
void display_element(const char *target, bool on) { set_style_attribute(target, "display", on ? "block" : "none"); }

bool is_element_visible(const char *id)
{
  HELEMENT he = find_element_by_id(id);
  if (!he)
    return true;
  std::u16string visibility, display;
  load_ui_kit()->SciterGetStyleAttributeCB(he, "visibility", receive_utf16, &visibility);
  load_ui_kit()->SciterGetStyleAttributeCB(he, "display", receive_utf16, &display);
  // Hidden when visibility starts with "hidden" or display starts with "none"; an attribute the
  // kit does not report leaves its string empty, which counts as shown.
  return !starts_with(visibility, u"hidden") && !starts_with(display, u"none");
}

bool element_exists(const char *id) { return find_element_by_id(id) != nullptr; }

void set_element_html(const char *id, const char *html)
{
  if (!html)
    return;
  if (HELEMENT he = find_element_by_id(id))
    insert_outside_html(he, sanitize_html_fragment(html), UIKIT_SIH_REPLACE_CONTENT);
}

void set_element_text(const char *id, const char *text)
{
  if (!id || !text)
    return;
  HELEMENT he = find_element_by_id(id);
  if (!he)
    return;
  std::u16string wide = vy_utf8_to_ucs2(text);
  load_ui_kit()->SciterSetElementText(he, wide.c_str(), uint32_t(wide.size()));
}

void set_element_attribute(const char *target, const char *name, const char *value)
{
  if (!name)
    return;
  std::vector<HELEMENT> elements;
  collect_elements(target, elements);
  for (HELEMENT he : elements)
  {
    vy_utf8_to_ucs2_into(value ? value : "", utf16_buffer);
    load_ui_kit()->SciterSetAttributeByName(he, name, utf16_buffer.c_str());
    load_ui_kit()->SciterUpdateElement(he, 1);
  }
}

void set_value_str(const char *id, const char *text)
{
  // Unlike the int, real and bool setters, this one looks up the element before converting, so a
  // missing id costs no conversion.
  if (!find_element_by_id(id))
    return;
  vy_utf8_to_ucs2_into(text ? text : "", utf16_buffer);
  KitValue value;
  load_ui_kit()->ValueStringDataSet(&value.v, utf16_buffer.c_str(), uint32_t(utf16_buffer.size()), 0);
  store_value(id, value);
}

void set_value_int(const char *id, int v)
{
  KitValue value;
  load_ui_kit()->ValueIntDataSet(&value.v, v, UIKIT_T_INT, 0);
  store_value(id, value);
}

void set_value_real(const char *id, float v)
{
  KitValue value;
  load_ui_kit()->ValueFloatDataSet(&value.v, double(v), UIKIT_T_FLOAT, 0);
  store_value(id, value);
}

void set_value_bool(const char *id, bool v)
{
  KitValue value;
  // Int and bool both use the int setter and differ only in the type tag: this stores 1 or 0
  // tagged UIKIT_T_BOOL.
  load_ui_kit()->ValueIntDataSet(&value.v, v ? 1 : 0, UIKIT_T_BOOL, 0);
  store_value(id, value);
}

const char *get_value_str(const char *id, const char *def)
{
  const UiKitApi *kit = load_ui_kit();
  HELEMENT he = find_element_by_id(id);
  KitValue value;
  const char16_t *chars = nullptr;
  uint32_t length = 0;
  // Succeeds only when the element exists, its value can be read and that value is a string; every
  // other case falls back to def.
  if (he && kit->SciterGetValue(he, &value.v) == UIKIT_OK && kit->ValueStringData(&value.v, &chars, &length) == 0)
  {
    vy_ucs2_to_utf8_into(std::u16string(chars ? chars : u"", chars ? length : 0), utf8_buffer);
    return utf8_buffer.c_str();
  }
  // The default is also copied through UTF-16 into the shared buffer, so the result never points
  // at the caller's def; a null def gives "".
  vy_ucs2_to_utf8_into(vy_utf8_to_ucs2(def ? def : ""), utf8_buffer);
  return utf8_buffer.c_str();
}

int get_value_int(const char *id, int def)
{
  HELEMENT he = find_element_by_id(id);
  KitValue value;
  int32_t out = 0;
  if (he && load_ui_kit()->SciterGetValue(he, &value.v) == UIKIT_OK && load_ui_kit()->ValueIntData(&value.v, &out) == 0)
    return out;
  // A value that is not an integer returns def, just as a missing element does.
  return def;
}

float get_value_real(const char *id, float def)
{
  HELEMENT he = find_element_by_id(id);
  KitValue value;
  double out = 0;
  if (he && load_ui_kit()->SciterGetValue(he, &value.v) == UIKIT_OK &&
      load_ui_kit()->ValueFloatData(&value.v, &out) == 0)
    return float(out);
  return def;
}

bool get_value_bool(const char *id, bool def)
{
  HELEMENT he = find_element_by_id(id);
  KitValue value;
  int32_t out = 0;
  if (he && load_ui_kit()->SciterGetValue(he, &value.v) == UIKIT_OK && load_ui_kit()->ValueIntData(&value.v, &out) == 0)
    return out != 0;
  return def;
}

ElementValue get_element_value(const char *id)
{
  ElementValue result;
  HELEMENT he = find_element_by_id(id);
  if (!he)
    return result;
  const UiKitApi *kit = load_ui_kit();
  KitValue value;
  if (kit->SciterGetValue(he, &value.v) != UIKIT_OK)
    return result;
  // Kind codes are 1 int, 2 float, 3 string and 4 bool, as setElementValue below reads them; any
  // other value type leaves result as constructed.
  switch (value.v.t)
  {
    case UIKIT_T_BOOL:
    {
      int32_t out = 0;
      result.kind = 4;
      result.boolValue = kit->ValueIntData(&value.v, &out) == 0 && out != 0;
      break;
    }
    case UIKIT_T_INT:
    {
      int32_t out = 0;
      result.kind = 1;
      result.intValue = kit->ValueIntData(&value.v, &out) == 0 ? out : 0;
      break;
    }
    case UIKIT_T_FLOAT:
    {
      double out = 0;
      result.kind = 2;
      result.floatValue = kit->ValueFloatData(&value.v, &out) == 0 ? float(out) : 0.f;
      break;
    }
    case UIKIT_T_STRING:
    {
      const char16_t *chars = nullptr;
      uint32_t length = 0;
      result.kind = 3;
      utf8_buffer.clear();
      if (kit->ValueStringData(&value.v, &chars, &length) == 0 && chars)
        vy_ucs2_to_utf8_into(std::u16string(chars, length), utf8_buffer);
      // Points into utf8_buffer, so it is valid until the next string read; it is empty when the
      // string could not be read.
      result.stringValue = utf8_buffer.c_str();
      break;
    }
    default: break;
  }
  return result;
}

void add_element_services(ShellServices &services)
{
  services.isChecked = [](const char *id) { return is_element_checked(id); };
  // Copies into a std::string, so the script side never holds a pointer into the shared buffer.
  services.getValueStr = [](const char *id, const char *def) { return std::string(get_value_str(id, def)); };
  services.setElementValue = [](const char *id, const PageValue &value) {
    switch (value.kind)
    {
      case 1: set_value_int(id, value.intValue); break;
      case 2: set_value_real(id, value.floatValue); break;
      case 3: set_value_str(id, value.stringValue.c_str()); break;
      case 4: set_value_bool(id, value.boolValue); break;
      default: break;
    }
  };
  services.getElementValue = [](const char *id) {
    ElementValue v = get_element_value(id);
    PageValue out;
    out.kind = v.kind;
    out.intValue = v.intValue;
    out.floatValue = v.floatValue;
    out.stringValue = v.stringValue ? v.stringValue : "";
    out.boolValue = v.boolValue;
    return out;
  };
}

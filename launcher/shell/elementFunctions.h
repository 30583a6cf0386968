// The scripts' functions on the page's elements: found by id or by CSS selector, their state
// bits, styles, attributes, text, HTML and typed values. They work on the page of the main
// window through the UI kit's table, on the main thread. Missing elements make writers do
// nothing and readers give their defaults.
#pragma once

#include "platform/uikit/uiKitApi.h"

#include <vector>

struct ShellServices;

// The element whose id is the text (searched from the root), or null.
HELEMENT find_element_by_id(const char *id);
// Appends the elements the text names: an id when it is made of ASCII letters, digits, '_'
// and '-' only, a CSS selector otherwise.
void collect_elements(const char *target, std::vector<HELEMENT> &out);

// An element's value by its kind: 0 none, 1 integer, 2 float, 3 string (UTF-8, valid until the
// next string read), 4 bool.
struct ElementValue
{
  int kind = 0;
  int intValue = 0;
  float floatValue = 0;
  const char *stringValue = nullptr;
  bool boolValue = false;
};
ElementValue get_element_value(const char *id);

// Script functions (named as the scripts see them).
void exit_launcher();                                                   // exit
void set_caption(const char *text);                                     // setCaption
void set_control_state(const char *target, int toSet, int toClear);     // setControlState
int get_control_state(const char *id);                                  // getControlState
void enable_element(const char *target);                                // enable
void disable_element(const char *target);                               // disable
void check_element(const char *target);                                 // check
void uncheck_element(const char *target);                               // uncheck
bool is_element_enabled(const char *id);                                // isEnabled
bool is_element_checked(const char *id);                                // isChecked
void show_element(const char *target);                                  // show
void hide_element(const char *target);                                  // hide
void display_element(const char *target, bool on);                      // display
void set_style_attribute(const char *target, const char *name, const char *value);  // setStyleAttribute
bool is_element_visible(const char *id);                                // isVisible
bool element_exists(const char *id);                                    // exists
// setHtml and setHtmlRaw: the HTML without its active parts (event attributes, scripts, frames,
// forms, ...). A script builds its markup from texts that come from outside (the service's
// news, answers, translations), so neither function puts markup into the page unchecked.
void set_element_html(const char *id, const char *html);                // setHtml, setHtmlRaw
void set_element_text(const char *id, const char *text);                // setText, setTextRaw
void set_element_attribute(const char *target, const char *name, const char *value);  // setAttribute, setAttributeRaw
void set_value_str(const char *id, const char *text);                   // setValueStr
void set_value_int(const char *id, int value);                          // setValueInt
void set_value_real(const char *id, float value);                       // setValueReal
void set_value_bool(const char *id, bool value);                        // setValueBool
const char *get_value_str(const char *id, const char *def);             // getValueStr
int get_value_int(const char *id, int def);                             // getValueInt
float get_value_real(const char *id, float def);                        // getValueReal
bool get_value_bool(const char *id, bool def);                          // getValueBool

// Fills in the page-element services that the script API calls (isChecked, getValueStr,
// setElementValue, getElementValue).
void add_element_services(ShellServices &services);

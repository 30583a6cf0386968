#pragma once
// Placeholder substitution of localized texts. "{name}" is replaced by a named value's text;
// "{name=form one/form two/...}" by the plural form that a plural rule picks for the value.
#include <cstdint>
#include <string>

struct LocNamedValue
{
  const char *name; // null: the entry has no string name and is skipped
  const char *text; // the value as text; null when it has none
  bool hasInt;      // the value reads as an integer
  int64_t intValue;
};

// The form that a form index picks from "a/b/c": -1 the last form, 0 (or below -1) the first,
// k > 0 the form after the k-th '/' (the last form when there are fewer).
std::string loc_pick_plural_form(const std::string &forms, int index);

// Replaces, in order, the plain placeholders of every value with a text, then the plural
// placeholders of every value with an integer (plural_form maps the value to a form index).
void loc_substitute_placeholders(std::string &text, const LocNamedValue *values, int count, int (*plural_form)(int));

/*
 * Tests placeholder substitution in localized texts. A `{name}` placeholder is replaced by the
 * matching value's text. A `{name=form/form/...}` placeholder picks one slash-separated form by
 * passing the value's integer through a plural rule. `loc_pick_plural_form` does the form pick on
 * its own.
 */
#include "prog/engine2/coreUtil/localization/locPlaceholders.h"

#include "prog/engine2/coreUtil/localization/locLanguage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A value with text only; its integer flag is false, so it cannot drive a plural pick.
LocNamedValue text_value(const char *name, const char *text) { return {name, text, false, 0}; }
// A value with an integer for plural picks and a text for plain placeholders.
LocNamedValue int_value(const char *name, int64_t v, const char *text) { return {name, text, true, v}; }

// Works on a copy of the text, so each case starts from its literal.
std::string subst(std::string text, std::vector<LocNamedValue> values, int (*rule)(int) = nullptr)
{
  loc_substitute_placeholders(text, values.data(), int(values.size()), rule);
  return text;
}
} // namespace

TEST(LocPlaceholders, PlainPlaceholders)
{
  EXPECT_EQ(subst("{count} files", {int_value("count", 5, "5")}), "5 files");
  EXPECT_EQ(subst("flag: {on}", {text_value("on", "true")}), "flag: true");
  EXPECT_EQ(subst("{a}{a} {b}", {text_value("a", "x"), text_value("b", "{a}")}), "xx {a}")
    << "replacement texts are not scanned again";
  // A value with a null name or null text matches nothing, and the placeholders stay as written.
  EXPECT_EQ(subst("{a} {nameless}", {text_value(nullptr, "x"), text_value("a", nullptr)}), "{a} {nameless}");
  // An opening brace with no closing brace is left alone.
  EXPECT_EQ(subst("{a", {text_value("a", "x")}), "{a");
}

TEST(LocPlaceholders, PickPluralForm)
{
  struct Case
  {
    const char *forms;
    int index;
    const char *form;
  };
  const Case cases[] = {
    {"one/few/many", -1, "many"}, {"one/few/many", 0, "one"},  {"one/few/many", 1, "few"},
    {"one/few/many", 2, "many"},  {"one/few/many", 7, "many"}, {"one/few/many", -5, "one"},
    {"only", 3, "only"},          {"", -1, ""},                {"a//c", 1, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(loc_pick_plural_form(c.forms, c.index), c.form) << c.forms << " " << c.index;
}

TEST(LocPlaceholders, PluralFormsPerRule)
{
  struct Case
  {
    int (*rule)(int);
    int64_t n;
    const char *result;
  };
  // The plain `{n}` shows the value's text, and `{n=...}` shows the form picked by the rule.
  const char *text = "{n} {n=one/two/three}";
  const Case cases[] = {
    {nullptr, 5, "5 three"},           {nullptr, 1, "1 three"},           {plural_east_slavic, 1, "1 one"},
    {plural_east_slavic, 3, "3 two"},  {plural_east_slavic, 5, "5 three"}, {plural_east_slavic, 21, "21 one"},
    {plural_east_slavic, 11, "11 three"}, {plural_polish, 1, "1 one"},      {plural_polish, 22, "22 two"},
    {plural_polish, 12, "12 three"},   {plural_czech, 1, "1 one"},         {plural_czech, 4, "4 two"},
    {plural_czech, 5, "5 three"},      {plural_romanian, 1, "1 one"},      {plural_romanian, 0, "0 two"},
    {plural_romanian, 19, "19 two"},   {plural_romanian, 20, "20 three"},  {plural_one_other, 1, "1 one"},
    {plural_one_other, 2, "2 two"},    {plural_none, 1, "1 three"},
  };
  for (const Case &c : cases)
  {
    std::string n = std::to_string(c.n);
    EXPECT_EQ(subst(text, {int_value("n", c.n, n.c_str())}, c.rule), c.result) << c.n;
  }
}

TEST(LocPlaceholders, RepeatedUnclosedAndSeveralPlaceholders)
{
  // Every occurrence of the same plural placeholder is replaced.
  EXPECT_EQ(subst("{n=a/b} and {n=a/b}", {int_value("n", 1, "1")}, plural_one_other), "a and a");
  EXPECT_EQ(subst("{n=file/files}, {n=is/are}", {int_value("n", 2, "2")}, plural_one_other), "files, are");
  EXPECT_EQ(subst("{n=file/files", {int_value("n", 2, "2")}, plural_one_other), "{n=file/files");
  // The empty forms of `{n=}` give nothing, and a null value text is fine when only plural
  // placeholders use the value.
  EXPECT_EQ(subst("{n=} {m=x/y}", {int_value("n", 2, nullptr), int_value("m", 1, nullptr)}, plural_one_other), " x");
  EXPECT_EQ(subst("{n=a/b}", {text_value("n", "text only")}, plural_one_other), "{n=a/b}") << "no integer: skipped";
  // A form that holds the placeholder's own opening is searched again from where it was found.
  EXPECT_EQ(subst("{n={n=x}}", {int_value("n", 1, nullptr)}, plural_one_other), "x");
}

// "@loc:" substitution and the localization functions of the scripts.
#include "launcher/script_api/localizationScriptFunctions.h"
#include "launcher/script_api/localizedText.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"

#include <cstring>
#include <string>

namespace
{
using sapi_test::LogLines;
using sapi_test::ScriptMachineTest;
using sapi_test::zip_image;

// The table's header names the key column and then each language column. The "empty" row has an
// empty English text. The rows "quoted", "apos", "markup" and "attr" carry quotes, an apostrophe
// and markup characters for the escaping cases below.
const char *const TABLE = "key;English;German\n"
                          "greet;Hello;Hallo\n"
                          "quoted;say \"hi\";x\n"
                          "apos;it's;x\n"
                          "markup;<b>bold</b> & \"more\";x\n"
                          "attr;x\" onclick=\"evil();x\n"
                          "empty;;x\n";

class Localized : public ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    // This clears whatever localization an earlier test left behind, so the lookups see only TABLE
    // and never a table added by addLocalizationWithLang.
    shutdown_localization();
    // Forcing English picks the English column and is what getDefaultLanguage later reports.
    set_forced_language("English");
    InPlaceMemLoadCB stream(TABLE, int(strlen(TABLE)));
    ASSERT_TRUE(load_loc_table_from_stream(stream, "English"));
  }
  void TearDown() override
  {
    // TearDown undoes SetUp in reverse order.
    set_forced_language(nullptr);
    shutdown_localization();
    ScriptMachineTest::TearDown();
  }
  // localize_text leaves its output where localized_text_result reads it. sub copies that output
  // into its own string, so each case compares a separate value.
  static std::string sub(const std::string &text, bool quoteSafe = false)
  {
    localize_text(std::string_view(text), quoteSafe);
    return std::string(localized_text_result());
  }
  // The expression's value as text: null, true or false, or the string itself.
  static std::string text_of(const std::string &expr)
  {
    PivonObject result = eval(expr);
    if (result.isNullValue())
      return "null";
    if (result.valueType() == OT_BOOL)
      return result.asBool() ? "true" : "false";
    // Any other value whose asString is null comes back as "?".
    return result.asString() ? result.asString() : "?";
  }
};

TEST_F(Localized, Substitution)
{
  struct Case
  {
    std::string in, out;
  };
  // Take "@loc:unclosed @loc:greet@". The key is "unclosed " with its space, up to the next '@'.
  // That key is missing, so it is emitted as "unclosed ", and scanning resumes after that '@' with
  // "loc:greet@", which has no opening '@' left.
  const Case cases[] = {
    {"Hello @loc:greet@!", "Hello Hello!"},
    {"no placeholder at all", "no placeholder at all"},
    {"", ""},
    {"[@loc:missing_key@]", "[missing_key]"},
    {"[@loc:@]", "[]"},
    {"a @loc:greet@@loc:greet@ b", "a HelloHello b"},
    {"@@loc:greet@", "@Hello"},
    {"x @loc:greet@ y @loc:unclosed", "x Hello y @loc:unclosed"},
    // The key runs to the next '@', whatever it holds.
    {"@loc:unclosed @loc:greet@", "unclosed loc:greet@"},
    {"@loc:greet", "@loc:greet"},
    // Translations go in as text: nothing of them becomes markup or ends an attribute.
    {"<p>@loc:markup@</p>", "<p>&lt;b&gt;bold&lt;/b&gt; &amp; &quot;more&quot;</p>"},
    {"<a title=\"@loc:attr@\">", "<a title=\"x&quot; onclick=&quot;evil()\">"},
    {"<a title='@loc:apos@'>", "<a title='it&#39;s'>"},
    // The key of an absent entry comes from the page and goes back unchanged.
    {"<i>@loc:<b>k@</i>", "<i><b>k</i>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(sub(c.in), c.out) << c.in;
}

TEST_F(Localized, QuoteSafeInsertsTheKeyForTranslationsWithQuotes)
{
  // With quoteSafe set, "say \"hi\"" and "it's" hold quote characters, so their keys go in
  // instead. "Hello" holds none, so it is translated.
  EXPECT_EQ(sub("[@loc:quoted@|@loc:apos@|@loc:greet@]", true), "[quoted|apos|Hello]");
  EXPECT_EQ(sub("[@loc:quoted@]", false), "[say &quot;hi&quot;]");
}

TEST_F(Localized, ZeroBytesEndTheSearchButNotTheText)
{
  // The input is 26 bytes: 13 before the zero byte, the zero byte, then 12. In the output of 20
  // bytes, "Hello a" is 7, then the zero byte and the same 12 bytes unsubstituted.
  std::string in = std::string("@loc:greet@ a\0 @loc:greet@", 26);
  std::string expect = std::string("Hello a\0 @loc:greet@", 20);
  EXPECT_EQ(sub(in), expect);

  // The engine String form: its used length counts the terminator.
  String s("x @loc:greet@ y");
  // The String's used length includes its terminator, yet the result holds no trailing zero byte.
  localize_text(s, false);
  EXPECT_EQ(localized_text_result(), "x Hello y");
  String empty;
  localize_text(empty, false);
  EXPECT_EQ(localized_text_result(), "");
}

TEST_F(Localized, Loaders)
{
  const char page[] = "<p>@loc:greet@</p>";
  MemGeneralLoadCB stream(page, int(strlen(page)));
  // The loader holds the substituted text, so its size is that of "<p>Hello</p>", 12 bytes, not
  // the 18 read.
  std::unique_ptr<InPlaceMemLoadCB> loader = make_localized_loader(stream, false);
  ASSERT_NE(loader, nullptr);
  std::string out(size_t(loader->getTargetDataSize()), '\0');
  loader->read(out.data(), int(out.size()));
  EXPECT_EQ(out, "<p>Hello</p>");
  EXPECT_STREQ(loader->getTargetName(), "(mem)");

  const char zeroFirst[] = "\0@loc:greet@";
  MemGeneralLoadCB zero(zeroFirst, 12);
  // A leading zero byte gives an empty result, as does a null buffer of length 0.
  EXPECT_EQ(make_localized_loader(zero, false)->getTargetDataSize(), 0);
  MemGeneralLoadCB none(nullptr, 0);
  EXPECT_EQ(make_localized_loader(none, false)->getTargetDataSize(), 0);

  // From any stream, longer than one read request.
  std::string big(12000, 'a');
  big += "@loc:greet@";
  MemGeneralLoadCB in(big.data(), int(big.size()));
  String copy;
  std::unique_ptr<InPlaceMemLoadCB> l2 = make_localized_loader_from_stream(in, &copy);
  EXPECT_EQ(l2->getTargetDataSize(), 12005);
  EXPECT_EQ(std::string(copy.str()), std::string(12000, 'a') + "Hello");
}

// Each row binds a native to the script name the expressions below call.
const NativeRow ROWS[] = {
  native_row<&script_get_default_language>("getDefaultLanguage"),
  native_row<&script_get_system_lang>("getSystemLang"),
  native_row<&script_get_system_sub_lang>("getSystemSubLang"),
  native_row<&script_get_system_location>("getSystemLocation"),
  native_row<&script_get_loc_text>("getLocText"),
  native_row<&script_get_loc_text_ex>("getLocTextEx"),
  native_row<&script_add_localization_with_lang>("addLocalizationWithLang"),
};


TEST_F(Localized, ScriptFunctions)
{
  ASSERT_TRUE(start("", ROWS));
  EXPECT_EQ(text_of("getDefaultLanguage()"), "English");
  EXPECT_EQ(text_of("getSystemLang()"), "en");
  EXPECT_EQ(text_of("getSystemSubLang()"), "");
  EXPECT_EQ(text_of("getLocText(\"greet\")"), "Hello");
  EXPECT_EQ(text_of("getLocText(\"nope\")"), "nope");
  // A non-string argument yields the error text as the value, not a failed evaluation.
  EXPECT_EQ(text_of("getLocText(5)"), "ERR:Incorrect function argument");
  EXPECT_EQ(text_of("getLocTextEx(\"greet\", \"def\")"), "Hello");
  // An empty translation falls back to the default. A missing key returns the key itself, not the
  // default.
  EXPECT_EQ(text_of("getLocTextEx(\"empty\", \"def\")"), "def");
  EXPECT_EQ(text_of("getLocTextEx(\"nope\", \"def\")"), "nope");

  // The country code from the shell, two lower-case letters; "en" without one.
  ShellServices services;
  services.countryCode = [] { return std::string("DE"); };
  install_shell_services(services);
  // "DE" is lowered to "de", and an empty code gives "en".
  EXPECT_EQ(text_of("getSystemLocation()"), "de");
  services.countryCode = [] { return std::string(""); };
  install_shell_services(services);
  EXPECT_EQ(text_of("getSystemLocation()"), "en");
  // Default services are reinstalled so later tests do not see these stubs.
  install_shell_services(ShellServices());

  // Further tables from the mount table.
  LogLines log;
  // Nothing is mounted yet, so the file is not found and no load is logged.
  EXPECT_EQ(text_of("addLocalizationWithLang(\"extra.csv\", \"German\")"), "false");
  EXPECT_FALSE(log.hasPart("localization loaded from csv file"));
  EXPECT_EQ(text_of("addLocalizationWithLang(\"\", \"German\")"), "false");
  ASSERT_TRUE(mounted_resources().mountZipMemory("", zip_image({{"lang/Extra.csv", "key;English;German\nbye;Bye;Tschuess\n"}})));
  // The name differs from the zip entry only in letter case and is still found.
  EXPECT_EQ(text_of("addLocalizationWithLang(\"LANG/extra.csv\", \"German\")"), "true");
  EXPECT_TRUE(log.has("localization loaded from csv file: LANG/extra.csv, lang: German"));
  // The added table uses the German column given as its language. The earlier English entries stay
  // as they were.
  EXPECT_EQ(text_of("getLocText(\"bye\")"), "Tschuess");
  EXPECT_EQ(text_of("getLocText(\"greet\")"), "Hello");
}
} // namespace

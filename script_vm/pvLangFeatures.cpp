/*
 * Turns the text of a "#" directive into a change of feature flags. A "pos:" directive instead
 * sets the lexer's line and column and changes no flags. A feature word is looked up in a table
 * that gives each word a set mask and a keep mask, and the change is then applied to the
 * function's flags.
 */
#include "script_vm/pvLangFeatures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "script_vm/pvLexer.h"

namespace
{
// This keep mask keeps every bit.
constexpr uint64_t ALL = ~uint64_t(0);

// keep clears the bits it lacks and set turns bits on. "strict" sets every bit, and "relaxed"
// (keep 0) clears them all.
struct FeatureWord
{
  const char *word;
  uint64_t set;
  uint64_t keep;
};

constexpr FeatureWord FEATURE_WORDS[] = {
  {"strict", ALL, ALL},
  {"relaxed", 0, 0},
  {"strict-bool", LF_STRICT_BOOL, ALL},
  {"relaxed-bool", 0, ~LF_STRICT_BOOL},
  {"no-root-fallback", LF_NO_ROOT_FALLBACK, ALL},
  {"implicit-root-fallback", 0, ~LF_NO_ROOT_FALLBACK},
  {"no-func-decl-sugar", LF_NO_FUNC_DECL_SUGAR, ALL},
  {"allow-func-decl-sugar", 0, ~LF_NO_FUNC_DECL_SUGAR},
  {"no-class-decl-sugar", LF_NO_CLASS_DECL_SUGAR, ALL},
  {"allow-class-decl-sugar", 0, ~LF_NO_CLASS_DECL_SUGAR},
  {"no-plus-concat", LF_NO_PLUS_CONCAT, ALL},
  {"allow-plus-concat", 0, ~LF_NO_PLUS_CONCAT},
  {"explicit-this", LF_EXPLICIT_THIS, ALL},
  {"implicit-this", 0, ~LF_EXPLICIT_THIS},
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Positions are reported as 32-bit numbers; larger ones are held at the largest, so that the
// counters can keep counting from there without overflowing.
int64_t clamp_position(long long v) { return v > INT32_MAX ? INT32_MAX : v; }
} // namespace

PVFeatureChange pv_process_directive(PVLexer &lexer, const char *t, uint64_t &features, uint64_t *default_features)
{
  if (strncmp(t, "pos:", 4) == 0)
  {
    const char *p = t + 4;
    if (!is_digit(*p))
      lexer.Error("expected line number after #pos:");
    char *end = nullptr;
    lexer.currentLine = clamp_position(strtoll(p, &end, 10));
    if (*end != ':')
      lexer.Error("expected ':'");
    p = end + 1;
    if (!is_digit(*p))
      lexer.Error("expected column number after #pos:<line>:");
    lexer.currentColumn = clamp_position(strtoll(p, nullptr, 10));
    // A position directive answers the identity change: keep everything, set nothing.
    return PVFeatureChange();
  }
  // The prefix is stripped before the lookup, so "default:strict" matches the "strict" entry.
  bool is_default = strncmp(t, "default:", 8) == 0;
  if (is_default)
    t += 8;
  for (const FeatureWord &w : FEATURE_WORDS)
  {
    // The comparison is exact: a word with trailing text matches no entry and falls through to the
    // error.
    if (strcmp(t, w.word) != 0)
      continue;
    // set is masked by keep so that the change has the form Apply expects. "relaxed-bool" keeps
    // every bit except LF_STRICT_BOOL and sets nothing, so it clears only that bit.
    PVFeatureChange change{w.keep, w.set & w.keep};
    features = change.Apply(features);
    // The returned change describes `features` only, even when the default set changes as well.
    if (is_default && default_features)
      *default_features = change.Apply(*default_features);
    return change;
  }
  lexer.Error("unsupported directive");
}

// Language feature flags and the "#" directives that switch them.
//
// Each function being compiled carries a 64-bit set of feature flags; a nested function starts
// with its parent's, a source's main function with the VM's default set. "#word" directives
// change the set of the function being compiled ("#default:word" the VM's default as well),
// and "#pos:line:column" moves the lexer's position counters.
#pragma once

#include <cstdint>

class PVLexer;

enum : uint64_t
{
  // Conditions must be booleans (checked at run time).
  PV_LANG_STRICT_BOOL = 1,
  // A missed lookup on `this` does not fall back to the root table (run time).
  PV_LANG_NO_ROOT_FALLBACK = 2,
  // `function name(...) {...}` as a statement is rejected (compile time).
  PV_LANG_NO_FUNC_DECL_SUGAR = 4,
  // `class name ... {...}` as a statement is rejected (compile time).
  PV_LANG_NO_CLASS_DECL_SUGAR = 8,
  // `+` with a string operand is an error (run time).
  PV_LANG_NO_PLUS_CONCAT = 16,
  // An unknown name is an error instead of a read from `this` (compile time).
  PV_LANG_EXPLICIT_THIS = 32,
  PV_LANG_ALL = ~uint64_t(0),
};

// Applies the directive text t (what followed '#') through the lexer: a position directive
// moves its counters; a feature word changes `features`, and with the "default:" prefix also
// `*default_features` (when given). Errors go to the lexer's error path.
void pv_process_directive(PVLexer &lexer, const char *t, uint64_t &features, uint64_t *default_features);

// The next token for the grammar: like PVLexer::Lex, but directive tokens are applied and
// skipped; a directive alone on a line leaves the line end visible as the previous token.
int64_t pv_lex_advance(PVLexer &lexer, uint64_t &features, uint64_t *default_features);

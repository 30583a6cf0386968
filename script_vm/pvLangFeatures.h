// Language feature flags and the "#" directives that switch them.
//
// Each function being compiled carries a 64-bit set of feature flags; a nested function starts
// with its parent's, a source's main function with the VM's default set. "#word" directives
// change the set of the function being compiled ("#default:word" the VM's default as well),
// and "#pos:line:column" moves the lexer's position counters.
#pragma once

#include <cstdint>

#include "script_vm/pvSharedState.h"

#include "script_vm/pvLexer.h"

// The flags themselves (LF_STRICT_BOOL ... LF_EXPLICIT_THIS) are those of the shared state.

// What one or more directives do to a set of flags: f -> (f & keep) | set. Directives in a
// row compose into one change of the same form; a position directive changes nothing.
struct PVFeatureChange
{
  uint64_t keep = ~uint64_t(0);
  uint64_t set = 0;

  uint64_t Apply(uint64_t f) const { return (f & keep) | set; }
  // This change followed by `next`.
  void Then(const PVFeatureChange &next)
  {
    keep &= next.keep;
    set = (set & next.keep) | next.set;
  }
};

// Applies the directive text t (what followed '#') through the lexer: a position directive
// moves its counters; a feature word changes `features`, and with the "default:" prefix also
// `*default_features` (when given). Answers the change made to `features`. Errors go to the
// lexer's error path.
PVFeatureChange pv_process_directive(PVLexer &lexer, const char *t, uint64_t &features, uint64_t *default_features);

// The next token for the grammar: like PVLexer::Lex, but every directive token is handed to
// `process` (which reads its text from the lexer's string value) and skipped; a directive
// alone on a line leaves the line end visible as the previous token.
template <class ProcessDirective>
int64_t pv_lex_skipping_directives(PVLexer &lexer, ProcessDirective &&process)
{
  int64_t t = lexer.Lex();
  while (t == TK_DIRECTIVE)
  {
    bool after_newline = lexer.previousToken == TK_NEWLINE;
    process();
    t = lexer.Lex();
    if (after_newline)
      lexer.previousToken = TK_NEWLINE;
  }
  return t;
}

// The same with the directives applied to `features` (and `*default_features`).
inline int64_t pv_lex_advance(PVLexer &lexer, uint64_t &features, uint64_t *default_features)
{
  return pv_lex_skipping_directives(
    lexer, [&] { pv_process_directive(lexer, lexer.StringValue(), features, default_features); });
}

// Language feature flags and the "#" directives that switch them.
//
// Each function being compiled carries a 64-bit set of feature flags; a nested function starts
// with its parent's, a source's main function with the VM's default set. "#word" directives
// change the set of the function being compiled ("#default:word" the VM's default as well),
// and "#pos:line:column" moves the lexer's position counters.
#pragma once

#include <cstdint>

#include "script_vm/pvSharedState.h"

class PVLexer;

// The flags themselves (LF_STRICT_BOOL ... LF_EXPLICIT_THIS) are those of the shared state.

// Applies the directive text t (what followed '#') through the lexer: a position directive
// moves its counters; a feature word changes `features`, and with the "default:" prefix also
// `*default_features` (when given). Errors go to the lexer's error path.
void pv_process_directive(PVLexer &lexer, const char *t, uint64_t &features, uint64_t *default_features);

// The next token for the grammar: like PVLexer::Lex, but directive tokens are applied and
// skipped; a directive alone on a line leaves the line end visible as the previous token.
int64_t pv_lex_advance(PVLexer &lexer, uint64_t &features, uint64_t *default_features);

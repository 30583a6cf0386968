// Localization for scripts: `loc` in the root table (default texts, case-insensitive keys,
// "{name}" and plural "{name=a/b/c}" placeholders) and orvek.getLocText, getLocTextForLang,
// getLocTextEx and getLocTextExCI over the process-wide localization table.
#pragma once

#include "script_vm/pvApi.h"

class ModuleManager;

// Registers `loc` in the root table and the four functions in the root table's "orvek" table
// (made when absent).
void register_localization_script_api(HPIVONVM v);
// Offers the same five functions as the native module "orvek.localize" instead.
bool register_localize_module(ModuleManager &modules);

// The key's text, else the key itself (an interned copy); a missing key is logged once.
const char *loc_get_text(const char *key);
// The key's text in a language of the full multi-language table, or null.
const char *loc_get_text_for_lang(const char *key, const char *language);

// The script functions (they read their arguments from the stack).
PVInteger loc_native(HPIVONVM v);
PVInteger loc_get_text_ex(HPIVONVM v);
PVInteger loc_get_text_ex_ci(HPIVONVM v);

#pragma once
// The process-wide localization table: for the current language, the text of every key loaded from
// the CSV tables; exact and case-insensitive lookups, a once-only report of missing keys, interned
// fallback texts, an optional full multi-language table and extra texts.
//
// Threads: loaders, extra-text changes and shutdown hold the store's lock exclusively; lookups hold
// it shared, so worker threads may look keys up while the main thread loads. Every text handed out
// (by loc_key_text, loc_intern_fallback_text and the other text getters) stays valid and unchanged
// until shutdown_localization: loads never move or free a text, they only point a key at another.
#include "prog/engine2/coreUtil/tab.h"

class InPlaceMemLoadCB;
class DataBlock;
struct LocalizationTable;

// What key lookups answer: the key's text slot, or an extra text (two low address bits set);
// null when not found. loc_key_text turns it into text.
typedef const void *LocTextRef;

// Plural rule: a number to a form index (0, 1, 2, ...), or -1 when the language has none.
typedef int (*LocPluralRule)(int n);

// Loads a CSV table held in memory for a language (null: get_current_language). The language's
// column, else the current language's, else language column 0. Keys loaded again take the later
// table's text. False when the parse failed (rows before the error stay loaded).
bool load_loc_table_from_stream(InPlaceMemLoadCB &stream, const char *language);
// The same from a file; the file name becomes the one that row errors name.
bool load_loc_table_file(const char *file_name, const char *language);
// Loads the given language column of a file; its header row is read as an entry.
bool load_loc_table_file_column(const char *file_name, int lang_column);
bool load_loc_table_stream_column(InPlaceMemLoadCB &stream, int lang_column);
// Loads a file into the full multi-language table, one column per language of the table's
// language map (the settings loader fills that map).
bool loc_load_full_csv_file(LocalizationTable *table, const char *file_name);

// The key's text reference, or null. A missing key is logged once (by its hash) while a table exists.
LocTextRef loc_find_key(const char *key, bool ignore_case);
// The same, never logging.
LocTextRef loc_find_key_silent(const char *key, bool ignore_case);
// The text of a reference: never null; "" for null or when no table exists.
const char *loc_key_text(LocTextRef ref);
// A stable copy of the text (the same pointer for equal texts until shutdown); null for null.
// The answer for a missing key: loc_find_key, then loc_key_text when found, else this.
const char *loc_intern_fallback_text(const char *text);

// The key of every text slot and its text (borrowed pointers; both empty without a table).
void loc_get_keys_and_texts(Tab<const char *> &keys, Tab<const char *> &texts);

// Text of a key in a language of the full table; null when either is unknown or the cell is empty.
const char *loc_get_text_for_language(const char *key, const char *language);

// Registers an extra text for a key the loaded table lacks. Answers the reference the key now
// resolves to: the table's own slot when the table has the key, else the key's extra text (an
// earlier extra text of the key is kept).
LocTextRef loc_add_extra_text(const char *key, const char *text);
// Every string param of the block whose name is not a key of the table becomes its extra text.
void loc_add_extra_texts_from_block(const DataBlock &block);
// Forgets every extra text (texts already handed out stay valid until shutdown).
void loc_clear_extra_texts();

// Deletes the table, the fallback and extra texts and the missing-key record.
void shutdown_localization();

// The table's plural rule (none until a settings loader installs one).
LocPluralRule loc_table_plural_rule();

#pragma once
// Writers of names and strings of the BLK text form (DataBlock::writeText writes
// whole blocks with them).
class IGenSave;

// A quoted string in the form the reader takes back: one line between double
// quotes (or apostrophes when the text holds a double quote and no apostrophe)
// with '~' escapes, or, for a text with line breaks while blk_multiline_strings is
// on, between three quotes on lines of their own. Null is written as "".
void write_blk_string(IGenSave &cb, const char *text);
// The bytes of a text as they are; nothing for null or empty.
void write_plain_text(IGenSave &cb, const char *text);

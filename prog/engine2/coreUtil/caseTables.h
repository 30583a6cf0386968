#pragma once

// Case tables of the engine and the case-insensitive string functions built on them.
//
// File names are compared without regard to case throughout the engine. The two
// 256-entry tables map every byte to its lower- or upper-case form: only the ASCII
// letters change, bytes 128..255 and 0 map to themselves. All conversions and
// comparisons go through the tables, never through the C library per character.

// Lower- and upper-case forms of every byte value; read-only after start-up.
extern unsigned char lower_case_table[256];
extern unsigned char upper_case_table[256];

// Fills both tables (from the C library's conversions of the default locale).
// Called during start-up; calling it again rebuilds the same tables.
void init_case_tables();

// Table entry of a byte value (below 256), widened as a signed character:
// codes 128..255 come back negative.
int char_to_upper(unsigned c);
int char_to_lower(unsigned c);

// Convert a string in place; null is accepted and returned as it is.
char *str_to_upper(char *s);
char *str_to_lower(char *s);

// Compare the upper-case forms byte by byte; the result is the difference of the
// first differing upper-case bytes (as unsigned bytes), 0 when equal. Because the
// upper-case forms are compared, "[\]^_`" sort after all letters. Both strings non-null.
int str_icmp(const char *a, const char *b);
// As str_icmp over at most count characters; count <= 0 gives 0.
int strn_icmp(const char *a, const char *b, int count);
// Compares exactly count bytes through the upper-case table, zero bytes included;
// count <= 0 gives 0.
int mem_icmp(const void *a, const void *b, int count);

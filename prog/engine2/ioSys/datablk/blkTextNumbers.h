#pragma once
// Number reading and writing of the BLK text form, always in the C locale whatever
// the process locale is: a configuration file reads and writes the same everywhere.
#include <cstdint>

// strtol-like integer with base 0 (decimal, "0x" hexadecimal, leading-0 octal) or
// base 10: optional leading blanks and sign. *end receives the first byte not used
// (the start when no digit was read). *overflow is set when the value does not fit
// 64 bits.
int64_t blk_parse_integer(const char *s, const char **end, int base, bool *overflow);

// strtod / strtof in the C locale.
double blk_parse_double(const char *s, const char **end);
float blk_parse_float(const char *s, const char **end);

// Scans text against a pattern of the sscanf family: a blank matches any run of
// blanks (also none); "%f" (float), "%d" (int, base 10), "%i" (int, base 0) and
// "%lld" (int64, base 10) skip leading blanks and store one 32-bit or 64-bit value
// at out[i]; any other byte must match itself. Returns the number of conversions
// made; a number that does not fit its type stops the scan with -1. *rest receives
// where the match of the pattern stopped.
int blk_scan(const char *text, const char *pattern, void *const *out, const char **rest);

// blk_scan with the pattern " %c , %c , ... %c" of count conversions of one kind
// (conv 'f', 'd' or 'i'), the 32-bit values stored one after the other at out: the
// same result and rest, without reading a pattern.
int blk_scan_list(const char *text, char conv, int count, uint32_t *out, const char **rest);

// True when only blanks follow.
bool blk_only_blanks(const char *s);

// "%g" (6 significant digits), "%d" and "%lld" in the C locale; each returns the
// length written (buf holds at least 32 bytes; no terminator is written).
int blk_format_g(char *buf, double v);
int blk_format_int(char *buf, int64_t v);

/*
 * Builds the two byte-to-byte case tables and routes every conversion and case-insensitive
 * comparison through them. A static object with init_priority(101) fills the tables before the
 * ordinary static constructors of other units run. Comparisons fold both sides to upper case
 * before subtracting.
 */
#include "prog/engine2/coreUtil/caseTables.h"

#include <ctype.h>

unsigned char lower_case_table[256] = {};
unsigned char upper_case_table[256] = {};

void init_case_tables()
{
  lower_case_table[0] = upper_case_table[0] = 0;
  for (int c = 1; c < 128; c++)
  {
    lower_case_table[c] = (unsigned char)tolower(c);
    upper_case_table[c] = (unsigned char)toupper(c);
  }
  // Bytes 128..255 stay unchanged whatever the locale says about them.
  for (int c = 128; c < 256; c++)
    lower_case_table[c] = upper_case_table[c] = (unsigned char)c;
}

namespace
{
// The tables are also filled before the ordinary static constructors of other units
// run, so that comparisons made there (before start-up) see the same tables.
struct CaseTablesStaticInit
{
  CaseTablesStaticInit() { init_case_tables(); }
};
__attribute__((init_priority(101))) CaseTablesStaticInit case_tables_static_init;
} // namespace

// Masking to the low byte keeps any argument inside the table; the signed-char cast turns 0xE9
// into -23.
int char_to_upper(unsigned c) { return (signed char)upper_case_table[c & 0xFF]; }
int char_to_lower(unsigned c) { return (signed char)lower_case_table[c & 0xFF]; }

char *str_to_upper(char *s)
{
  if (s)
    for (unsigned char *p = (unsigned char *)s; *p; p++)
      *p = upper_case_table[*p];
  return s;
}

char *str_to_lower(char *s)
{
  if (s)
    for (unsigned char *p = (unsigned char *)s; *p; p++)
      *p = lower_case_table[*p];
  return s;
}

int str_icmp(const char *a, const char *b)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (;; pa++, pb++)
  {
    // A zero on only one side already differs, so "ab" against "abc" returns 0 - 'C' = -67; equal
    // zeros end the loop.
    int ca = upper_case_table[*pa], cb = upper_case_table[*pb];
    if (ca != cb)
      return ca - cb;
    if (!ca)
      return 0;
  }
}

int strn_icmp(const char *a, const char *b, int count)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (int i = 0; i < count; i++)
  {
    int ca = upper_case_table[pa[i]], cb = upper_case_table[pb[i]];
    if (ca != cb)
      return ca - cb;
    if (!ca)
      return 0;
  }
  return 0;
}

int mem_icmp(const void *a, const void *b, int count)
{
  const unsigned char *pa = (const unsigned char *)a, *pb = (const unsigned char *)b;
  for (int i = 0; i < count; i++)
  {
    // Unlike the string forms, a zero byte does not stop the scan.
    int ca = upper_case_table[pa[i]], cb = upper_case_table[pb[i]];
    if (ca != cb)
      return ca - cb;
  }
  return 0;
}

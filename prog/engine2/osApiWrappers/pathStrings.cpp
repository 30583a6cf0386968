#include "prog/engine2/osApiWrappers/pathStrings.h"

#include "prog/engine2/coreUtil/caseTables.h"

#include <string.h>

namespace
{
inline bool is_path_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Removes cnt characters at pos from the text t of length n (terminator kept).
inline void erase_chars(char *t, int &n, int pos, int cnt)
{
  // Moves n - pos - cnt + 1 bytes, so the terminator moves too; pos + cnt must not exceed n.
  // Example: "a//b" with n 4, pos 1 and cnt 1 moves "/b\0", giving "a/b" with n 3.
  memmove(t + pos, t + pos + cnt, n - pos - cnt + 1);
  n -= cnt;
}

// Strips surrounding blanks and one pair of double quotes until nothing changes.
// Returns false when the text became (or was) empty.
bool strip_blanks_and_quotes(char *t, int &n)
{
  // Repeats because removing quotes can expose more blanks: ` " a " ` loses its outer blanks, then
  // its quotes, leaving ` a `, and the next pass leaves "a".
  for (;;)
  {
    if (n == 0)
      return false;
    bool changed = false;

    int lead = 0;
    while (lead < n && is_path_blank(t[lead]))
      lead++;
    if (lead)
    {
      erase_chars(t, n, 0, lead);
      changed = true;
    }
    int end = n;
    while (end > 0 && is_path_blank(t[end - 1]))
      end--;
    if (end < n)
    {
      t[end] = '\0';
      n = end;
      changed = true;
    }

    // Takes the first two quotes wherever they are, not only at the ends, so a"b"c becomes abc.
    if (char *q1 = strchr(t, '"'))
      if (char *q2 = strchr(q1 + 1, '"'))
      {
        int p1 = int(q1 - t), p2 = int(q2 - t);
        // The later quote is erased first so that p1 still indexes the earlier one.
        erase_chars(t, n, p2, 1);
        erase_chars(t, n, p1, 1);
        changed = true;
      }

    if (!changed)
      return n > 0;
  }
}
} // namespace

void simplify_path(char *s)
{
  if (!s)
    return;
  int len = (int)strlen(s);

  // A "scheme://" prefix with something after it stays untouched.
  char *t = s;
  int lim = len < 8 ? len : 8;
  for (int c = 0; c < lim; c++)
    if (s[c] == ':')
    {
      if (s[c + 1] == '/' && s[c + 2] == '/' && c + 3 < len)
        t = s + c + 3;
      break;
    }
  int n = len - int(t - s);

  if (!strip_blanks_and_quotes(t, n))
    return;
  if (n < 2)
    return;

  // Backslashes become slashes (the first character is left as it is).
  for (int i = 1; i < n; i++)
    if (t[i] == '\\')
      t[i] = '/';

  // Runs of '/' become one '/'.
  int w = 0;
  // The writer w trails the reader r, and a '/' is kept only when the last written character is
  // not '/'. So "a//b///c" becomes "a/b/c".
  for (int r = 0; r < n; r++)
    if (t[r] != '/' || w == 0 || t[w - 1] != '/')
      t[w++] = t[r];
  t[w] = '\0';
  n = w;

  // Leading "./".
  while (n >= 2 && t[0] == '.' && t[1] == '/')
  {
    // The loop repeats, so "././a" becomes "a"; it stops once fewer than 2 characters are left.
    erase_chars(t, n, 0, 2);
    if (n < 2)
      return;
  }

  // "." components (after '/' or ':', before '/' or the end).
  for (int i = 1; i < n;)
  {
    // t[i + 1] is at most the terminator, because t[n] is '\0'. i does not advance after an erase,
    // so "a/././b" loses both components and becomes "a/b". "c:./x" becomes "c:x".
    if (t[i] == '.' && (t[i - 1] == '/' || t[i - 1] == ':') && (t[i + 1] == '/' || t[i + 1] == '\0'))
      erase_chars(t, n, i, t[i + 1] == '/' ? 2 : 1);
    else
      i++;
  }

  if (n < 3)
    return;

  // "component/.." pairs; a leading "/.." or "../" and ".." components stay.
  for (int i = 2; i < n;)
  {
    // i sits on the second dot of "/..", and j then walks back over the component before it to the
    // preceding '/' or ':', or to -1.
    if (t[i - 2] == '/' && t[i - 1] == '.' && t[i] == '.' && (t[i + 1] == '/' || t[i + 1] == '\0'))
    {
      int j = i - 3;
      while (j >= 0 && t[j] != '/' && t[j] != ':')
        j--;
      int comp_start = j + 1, comp_end = i - 3; // inclusive
      // The pair counts as empty when the ".." follows the start or a ':' directly. For "/.." or
      // "c:/.." comp_start equals i - 2, so nothing is removed.
      bool empty = comp_start >= i - 2;
      bool dotdot = !empty && comp_end - comp_start == 1 && t[comp_start] == '.' && t[comp_end] == '.';
      if (!empty && !dotdot)
      {
        // Counts the component, its '/', the ".." and a following '/' when there is one. For
        // "a/b/../c": i is 5, comp_start 2 and cnt 5, which erases "b/../" and leaves "a/c".
        int cnt = i - comp_start + 1 + (t[i + 1] == '/' ? 1 : 0);
        erase_chars(t, n, comp_start, cnt);
        // Resumes just after the fold, so a pair formed by it is found too. "a/b/../../c" becomes
        // "a/../c", then "c".
        i = (comp_start > 1 ? comp_start : 1) + 1;
        continue;
      }
    }
    i++;
  }
}

bool path_equal(const char *a, const char *b)
{
  // Two nulls compare equal.
  if (!a || !b)
    return !a && !b;
  char ca[PATH_STRING_MAX + 1], cb[PATH_STRING_MAX + 1];
  // Copies longer than PATH_STRING_MAX are cut before simplifying, so paths that differ only past
  // that length compare equal. str_icmp ignores case.
  strncpy(ca, a, PATH_STRING_MAX);
  ca[PATH_STRING_MAX] = '\0';
  strncpy(cb, b, PATH_STRING_MAX);
  cb[PATH_STRING_MAX] = '\0';
  simplify_path(ca);
  simplify_path(cb);
  return str_icmp(ca, cb) == 0;
}

void path_append_slash(char *path)
{
  if (!path || !*path)
    return;
  size_t n = strlen(path);
  // The slash goes at n and the terminator at n + 1, so the buffer needs one spare byte.
  if (path[n - 1] != '/' && path[n - 1] != '\\')
  {
    path[n] = '/';
    path[n + 1] = '\0';
  }
}

char *path_get_location(char *dst, const char *src)
{
  if (!src)
  {
    dst[0] = '\0';
    return dst;
  }
  // memmove allows dst and src to overlap, and when they are the same buffer the copy is skipped.
  if (dst != src)
    memmove(dst, src, strlen(src) + 1);
  simplify_path(dst);
  // Examples: "a/b/c.txt" gives "a/b/", "c:file" gives "c:" and "file" gives "".
  if (char *slash = strrchr(dst, '/'))
    slash[1] = '\0';
  else if (char *colon = strchr(dst, ':'))
    colon[1] = '\0';
  else
    dst[0] = '\0';
  return dst;
}

char *path_get_file_name(const char *path)
{
  if (!path || !*path)
    return nullptr;
  // Cuts after the last backslash first, then after the last slash within what remains, so both
  // "a\b/c" and "a/b\c" give "c".
  if (const char *bs = strrchr(path, '\\'))
    path = bs + 1;
  if (const char *sl = strrchr(path, '/'))
    path = sl + 1;
  return const_cast<char *>(path);
}

char *path_find_ext(const char *path)
{
  if (!path || !*path)
    return nullptr;
  // Searches only the file-name part, so a dot in a folder name does not count: "dir.v1/file"
  // gives null.
  return strrchr(path_get_file_name(path), '.');
}

char *path_get_name_no_ext(char *dst, int dst_size, const char *src)
{
  if (!src || !*src || dst_size < 1)
    return nullptr;
  size_t n = strlen(src);
  // The copy is cut to dst_size - 1 characters, and memmove tolerates dst overlapping src.
  if (n > size_t(dst_size - 1))
    n = size_t(dst_size - 1);
  memmove(dst, src, n);
  dst[n] = '\0';
  simplify_path(dst);
  if (char *ext = path_find_ext(dst))
    *ext = '\0';
  if (char *sl = strrchr(dst, '/'))
    return sl + 1;
  if (char *bs = strrchr(dst, '\\'))
    return bs + 1;
  return dst;
}

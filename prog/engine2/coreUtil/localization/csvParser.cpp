#include "prog/engine2/coreUtil/localization/csvParser.h"

#include "prog/engine2/coreUtil/fmtArg.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <cstring>

namespace
{
// Longest key that is still decoded for the "too long" message.
constexpr int KEY_REPORT_LIMIT = 4096;

bool is_escape_letter(char c) { return c == 'n' || c == 'r' || c == 't'; }
char escape_value(char c) { return c == 'n' ? '\n' : c == 'r' ? '\r' : '\t'; }

// Walks one field from p (its first byte decides whether it is quoted) and returns the position
// after it: at ';', CR, LF or the end for an unquoted field; just after the closing quote for a
// quoted one. Writes at most `room` decoded bytes to out (when out is not null), counts all of
// them in *len, and sets *unclosed when a quoted field reached the end without its closing quote.
// Field boundaries never depend on escapes: a backslash before anything but n, r, t stays a
// backslash and the next byte is read normally.
const char *walk_field(const char *p, const char *end, char *out, int room, int *len, bool *unclosed)
{
  int n = 0;
  *unclosed = false;
  auto put = [&](char c) {
    if (out && n < room)
      out[n] = c;
    n++;
  };
  if (p < end && *p == '"')
  {
    p++;
    for (;;)
    {
      if (p >= end)
      {
        *unclosed = true;
        break;
      }
      char c = *p;
      if (c == '"')
      {
        if (p + 1 < end && p[1] == '"')
        {
          put('"');
          p += 2;
          continue;
        }
        p++;
        break;
      }
      if (c == '\\' && p + 1 < end && is_escape_letter(p[1]))
      {
        put(escape_value(p[1]));
        p += 2;
        continue;
      }
      put(c);
      p++;
    }
  }
  else
  {
    while (p < end && *p != ';' && *p != '\r' && *p != '\n')
    {
      if (*p == '\\' && p + 1 < end && is_escape_letter(p[1]))
      {
        put(escape_value(p[1]));
        p += 2;
      }
      else
        put(*p++);
    }
  }
  *len = n;
  return p;
}

enum RowEnd
{
  ROW_DATA_END = 0,   // the data ended inside the row (outside quotes)
  ROW_TERMINATED = 1, // p is just after the row's terminator
  ROW_UNCLOSED = -1,  // a quoted field ran to the end of the data
};

// Moves p over the rest of a row with the field rules: separators, fields and then one
// terminator (CR LF counts once). *term (when not null) gets the terminator's position.
RowEnd skip_row_rest(const char *&p, const char *end, const char **term = nullptr)
{
  for (;;)
  {
    if (p >= end)
    {
      if (term)
        *term = end;
      return ROW_DATA_END;
    }
    char c = *p;
    if (c == '\r' || c == '\n')
    {
      if (term)
        *term = p;
      p++;
      if (c == '\r' && p < end && *p == '\n')
        p++;
      return ROW_TERMINATED;
    }
    if (c == ';')
    {
      p++;
      continue;
    }
    int len;
    bool unclosed;
    p = walk_field(p, end, nullptr, 0, &len, &unclosed);
    if (unclosed)
    {
      if (term)
        *term = end;
      return ROW_UNCLOSED;
    }
  }
}

const char *skip_bom(const char *data, int len)
{
  if (len >= 3 && (unsigned char)data[0] == 0xEF && (unsigned char)data[1] == 0xBB && (unsigned char)data[2] == 0xBF)
    return data + 3;
  return data;
}

void row_error(const char *format, int row, const char *key, const char *name)
{
  const FmtArg args[] = {row, key, name};
  log_message(LOGLEVEL_ERR, format, args, 3);
}

void column_error(int row, const char *key, int column, const char *name)
{
  const FmtArg args[] = {row, key, column, name};
  log_message(LOGLEVEL_ERR, "unexpected end in row %d (%s), lang column %d, %s", args, 4);
}

constexpr const char *MSG_UNEXPECTED_END = "unexpected end in row %d (%s), %s";
constexpr const char *MSG_UNPAIRED = "Non-paired quotation marks in row %d (%s), %s";

// The outcome of reading a row's key.
enum KeyResult
{
  KEY_OK,
  KEY_SKIP_ROW, // too long: logged, the row is skipped
  KEY_UNCLOSED, // the key is an unclosed quoted field
};

// Decodes the key field at p into key (CSV_MAX_KEY_LEN + 1 bytes) and moves p after it.
KeyResult read_key(const char *&p, const char *end, char *key, int *key_len)
{
  int len;
  bool unclosed;
  const char *after = walk_field(p, end, key, CSV_MAX_KEY_LEN, &len, &unclosed);
  if (unclosed)
  {
    key[len < CSV_MAX_KEY_LEN ? len : CSV_MAX_KEY_LEN] = 0;
    p = after;
    return KEY_UNCLOSED;
  }
  if (len > KEY_REPORT_LIMIT)
  {
    log_message(LOGLEVEL_ERR, "key longer than 4096 bytes in CSV", nullptr, 0);
    p = after;
    return KEY_SKIP_ROW;
  }
  if (len > CSV_MAX_KEY_LEN)
  {
    char whole[KEY_REPORT_LIMIT + 1];
    walk_field(p, end, whole, KEY_REPORT_LIMIT, &len, &unclosed);
    whole[len] = 0;
    const FmtArg args[] = {len, (const char *)whole};
    log_message(LOGLEVEL_ERR, "Too long key in CSV, len = %d, key = %s", args, 2);
    p = after;
    return KEY_SKIP_ROW;
  }
  key[len] = 0;
  *key_len = len;
  p = after;
  return KEY_OK;
}

// Positions p at the first row to read. Returns 1 to read rows, 0 to stop with true, -1 to stop
// with false.
int start_rows(const char *&p, const char *end, bool skip_first_row, const char *name)
{
  if (!skip_first_row)
    return 1;
  RowEnd r = skip_row_rest(p, end);
  if (r == ROW_UNCLOSED)
  {
    row_error(MSG_UNPAIRED, 0, "", name);
    return -1;
  }
  if (r == ROW_DATA_END)
    return 0; // a header without terminator: nothing to read
  return p < end ? 1 : -1;
}

// The 1-based line of the file on which the byte at `at` stands (LF, CR and CR LF end lines).
int line_of(const char *data, const char *at)
{
  int line = 1;
  for (const char *q = data; q < at; q++)
    if (*q == '\n' || (*q == '\r' && (q + 1 >= at || q[1] != '\n')))
      line++;
  return line;
}

// What one parse needs to tell a key repeated inside its own data from one an earlier table
// file brought: the consumer gives ids in order, so the keys this parse adds have ids from
// `first_new` on.
struct ParseScope
{
  ICsvParserCB &cb;
  const char *data;
  int first_new;
};

// Registers the key with the consumer when new; the id to store texts under. A key that an
// earlier row of the same data added is logged, and the later row's texts replace the earlier
// ones: a translation file with a repeated row still loads.
int key_id_for(const ParseScope &scope, const char *row_start, const char *key, int key_len, bool full)
{
  ICsvParserCB &cb = scope.cb;
  int id = cb.findKey(key, full);
  if (id >= scope.first_new)
  {
    const FmtArg args[] = {key, cb.tableName(), line_of(scope.data, row_start)};
    log_message(LOGLEVEL_WARN, "Duplicate localization table entry '%s' in %s, line %d: the later row is kept", args, 3);
  }
  if (id < 0)
  {
    char *copy = cb.allocKeyText(id, key_len + 1);
    memcpy(copy, key, size_t(key_len) + 1);
    cb.addKey(id, copy, full);
    id = cb.findKey(key, full);
  }
  return id;
}

// Has the consumer allocate the text of the field at p (len decoded bytes, -1: not measured yet)
// and decodes it there.
const char *store_field(const char *p, const char *end, ICsvParserCB &cb, int id, int column, int len = -1)
{
  bool unclosed;
  if (len < 0)
    walk_field(p, end, nullptr, 0, &len, &unclosed);
  char *buf = cb.allocCellText(id, len + 1, column);
  const char *after = walk_field(p, end, buf, len, &len, &unclosed);
  buf[len] = 0;
  cb.setCellText(id, buf);
  return after;
}
} // namespace

const char *ICsvParserCB::tableName() { return loc_current_csv_name_text(); }

int find_csv_language_column(const char *data, int len, const char *language)
{
  if (!data || len <= 0 || !language)
    return -1;
  const char *end = data + len;
  const char *p = skip_bom(data, len);
  const char *hdr_end;
  const char *q = p;
  if (skip_row_rest(q, end, &hdr_end) != ROW_TERMINATED || hdr_end == p)
    return -1;

  int flen;
  bool unclosed;
  p = walk_field(p, hdr_end, nullptr, 0, &flen, &unclosed); // the key column's name
  if (p >= hdr_end)
    return -1;
  const size_t lang_len = strlen(language);
  char field[CSV_MAX_KEY_LEN + 1];
  for (int n = 0;; n++)
  {
    if (*p == ';')
      p++;
    p = walk_field(p, hdr_end, field, CSV_MAX_KEY_LEN, &flen, &unclosed);
    field[flen < CSV_MAX_KEY_LEN ? flen : CSV_MAX_KEY_LEN] = 0;
    const char *lt = strchr(field, '<');
    if ((lt && strncmp(lt + 1, language, lang_len) == 0) || strncmp(field, language, lang_len) == 0)
      return n;
    if (p >= hdr_end)
      return -1;
  }
}

bool parseCsvV2(const char *data, int len, int lang_column, ICsvParserCB &cb, bool skip_first_row)
{
  if (!data || len < 0)
    len = 0;
  const char *end = data + len;
  const char *p = len ? skip_bom(data, len) : data;
  if (p >= end)
    return !skip_first_row;
  if (int s = start_rows(p, end, skip_first_row, cb.tableName()); s <= 0)
    return s == 0;

  const ParseScope scope{cb, data, cb.keyCount(false)};
  char key[CSV_MAX_KEY_LEN + 1];
  for (int row = 1; p < end; row++)
  {
    const char *row_start = p;
    int key_len = 0;
    KeyResult kr = read_key(p, end, key, &key_len);
    if (kr == KEY_UNCLOSED)
    {
      row_error(MSG_UNPAIRED, row, key, cb.tableName());
      return false;
    }
    if (kr == KEY_OK)
    {
      const bool store = key[0] != 0;
      const int id = store ? key_id_for(scope, row_start, key, key_len, false) : -1;
      if (p >= end)
      {
        row_error(MSG_UNEXPECTED_END, row, key, cb.tableName());
        return false;
      }
      for (int n = 1; n <= lang_column; n++)
      {
        if (*p == ';')
          p++;
        int flen;
        bool unclosed = false;
        if (p < end)
          p = walk_field(p, end, nullptr, 0, &flen, &unclosed);
        if (unclosed)
        {
          row_error(MSG_UNPAIRED, row, key, cb.tableName());
          return false;
        }
        if (p >= end)
        {
          column_error(row, key, n, cb.tableName());
          return false;
        }
      }
      if (*p == ';' && ++p >= end)
      {
        row_error(MSG_UNEXPECTED_END, row, key, cb.tableName());
        return false;
      }
      int flen;
      bool unclosed;
      const char *after = walk_field(p, end, nullptr, 0, &flen, &unclosed);
      if (unclosed)
      {
        // An unclosed quote would swallow every later row into this text.
        row_error(MSG_UNPAIRED, row, key, cb.tableName());
        return false;
      }
      p = store ? store_field(p, end, cb, id, -1, flen) : after;
    }
    RowEnd r = skip_row_rest(p, end);
    if (r == ROW_UNCLOSED)
    {
      row_error(MSG_UNPAIRED, row, kr == KEY_OK ? key : "", cb.tableName());
      return false;
    }
    if (r == ROW_DATA_END)
      return true;
  }
  return true;
}

bool parseCsvV2Full(const char *data, int len, const int *columns, int lang_count, ICsvParserCB &cb,
  bool skip_first_row)
{
  int max_col = -1;
  for (int i = 0; i < lang_count; i++)
    if (columns[i] > max_col)
      max_col = columns[i];
  if (lang_count < 1 || max_col < 0)
  {
    log_message(LOGLEVEL_ERR, "parseCsvV2Full found no required translations", nullptr, 0);
    return false;
  }
  Tab<int> wanted_by;
  wanted_by.resize(max_col + 1);
  for (int c = 0; c <= max_col; c++)
    wanted_by[c] = -1;
  for (int i = 0; i < lang_count; i++)
    if (columns[i] >= 0)
      wanted_by[columns[i]] = i; // the later language wins a shared column

  if (!data || len < 0)
    len = 0;
  const char *end = data + len;
  const char *p = len ? skip_bom(data, len) : data;
  if (p >= end)
    return !skip_first_row;
  if (skip_first_row)
  {
    RowEnd r = skip_row_rest(p, end);
    if (r != ROW_TERMINATED)
      return true;
    if (p >= end)
      return false;
  }
  // Rows are counted with the same field rules that read them; a last row without terminator
  // counts (and is read) too.
  int rows = 0;
  for (const char *q = p; q < end;)
  {
    rows++;
    if (skip_row_rest(q, end) != ROW_TERMINATED)
      break;
  }
  cb.reserveFullRows(rows);

  const ParseScope scope{cb, data, cb.keyCount(true)};
  char key[CSV_MAX_KEY_LEN + 1];
  while (p < end)
  {
    const char *row_start = p;
    int key_len = 0;
    KeyResult kr = read_key(p, end, key, &key_len);
    if (kr == KEY_UNCLOSED)
      return true;
    if (kr == KEY_OK)
    {
      const bool store = key[0] != 0;
      const int id = store ? key_id_for(scope, row_start, key, key_len, true) : -1;
      for (int c = 0; c <= max_col && p < end; c++)
      {
        if (*p == ';')
          p++;
        if (store && wanted_by[c] >= 0)
          p = store_field(p, end, cb, id, wanted_by[c]);
        else
        {
          int flen;
          bool unclosed;
          p = walk_field(p, end, nullptr, 0, &flen, &unclosed);
        }
      }
    }
    if (skip_row_rest(p, end) != ROW_TERMINATED)
      return true;
  }
  return true;
}

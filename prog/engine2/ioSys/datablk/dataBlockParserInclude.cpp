// The include statement: the include name becomes a path, and the file's bytes are
// spliced into the reader's own buffer in place of the statement, followed by a
// NUL end marker at which the reader returns to the includer's file name. An
// included binary BLK is converted to text first.
#include "prog/engine2/ioSys/datablk/dataBlockParser.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/datablk/blkLog.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "prog/engine2/ioSys/datablk/blkBinaryInclude.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include <algorithm>
#include <cstring>

void DataBlockParser::rebase(int64_t cur_ofs, int64_t line_start_ofs)
{
  start = text.data();
  end = text.data() + text.size() - 1;
  cur = start + cur_ofs;
  lineStart = start + line_start_ofs;
}

bool DataBlockParser::parseInclude(DataBlock *blk, int64_t stmt_start)
{
  const String includer(fileName);
  Token name;
  // An include that ends its file keeps that file on the stack until the name is
  // checked: otherwise two files ending in includes of each other never stop.
  stopAtEndMarker = true;
  const bool read = readValue(name);
  stopAtEndMarker = false;
  if (!read)
    return false;

  if (blk_keep_includes_as_params)
  {
    if (blk->addParamFromText("@include", TYPE_STRING, name.str(), line, fileName) < 0)
    {
      blk_logf(LOGLEVEL_ERR, "DataBlockParser: invalid value '%s' at line %d of file '%s'", name.str(), line, fileName);
      return false;
    }
    return true;
  }

  String path(name.str());
  if (!(includeResolver && includeResolver->resolve(path)) && name.str()[0])
  {
    const char *n = name.str();
    path = n;
    if (n[0] == '/' || n[0] == '\\')
      ;
    else if (n[0] == ':' && n[1] == '/' && n[2])
      path = n + 2; // opened through the base paths
    else
    {
      // Relative to the includer's folder.
      const char *inc = includer.str();
      const char *sep = nullptr;
      for (const char *p = inc; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
          sep = p;
      if (sep)
      {
        path.assign(inc, int(sep + 1 - inc));
        path.append(n);
      }
    }
  }

  // Nesting is bounded and a file may not include itself, directly or through others.
  if (includeStack.size() >= BLK_MAX_INCLUDE_DEPTH)
  {
    reportError("include files nested too deeply");
    return false;
  }
  for (const char *open_name : includeStack)
    if (strcmp(open_name, path.str()) == 0)
    {
      reportError("include file includes itself");
      return false;
    }

  if (blk_read_notifier)
    blk_read_notifier->onFileRead(path.str());

  includeStack.push_back(mem_strdup(path.str(), string_allocator));
  fileName = includeStack.back();

  FileHandle fh = file_open(path.str(), quiet ? uint32_t(OF_READ | OF_QUIET) : uint32_t(OF_READ));
  if (!fh)
  {
    blk_logf(LOGLEVEL_ERR, "can't open include file '%s' for '%s'", path.str(), includer.str());
    reportError("can't open include file");
    return false;
  }
  const int len = file_length(fh);
  if (len < 0)
  {
    file_close(fh);
    reportError("error loading include file");
    return false;
  }
  return spliceInclude(stmt_start, path.str(), fh, len);
}

bool DataBlockParser::spliceInclude(int64_t p, const char *path, void *fh, int len)
{
  int64_t line_ofs = std::min<int64_t>(lineStart - start, p);

  // The statement is cut out except one byte, the end marker of the included text.
  const int64_t stmt_end = cur - start;
  text.erase(p + 1, stmt_end - p - 1);
  text.data()[p] = 0;

  int64_t n = len;
  text.insert(p, n + 2);
  rebase(p, line_ofs);
  auto fail = [&](int64_t inserted) {
    text.erase(p, inserted);
    rebase(p, line_ofs);
    file_close(fh);
    reportError("error loading include file");
    return false;
  };
  if (file_read(fh, text.data() + p, len) != len)
    return fail(n + 2);

  char *d = text.data() + p;
  static const unsigned char binary_head[4] = {0x00, 0x42, 0x42, 0x46};
  if (n >= 4 && memcmp(d, binary_head, 4) == 0)
  {
    blk_logf(LOGLEVEL_WARN, "including binary file '%s', not fastest codepath", path);
    DataBlock bin(default_allocator, blk_default_name_map_bits);
    if (!blk_load_binary_include(bin, d, len, path))
      return fail(n + 2);
    // Sizes in 64 bits: twice a large include does not fit an int. A text form that
    // would outgrow what a text load can hold is refused rather than cut short.
    Tab<char> converted(default_allocator);
    if (!blk_binary_include_text(bin, converted, 2 * int64_t(len), BLK_MAX_INCLUDE_TEXT))
      return fail(n + 2);
    text.erase(p, n + 2);
    n = converted.size();
    text.insert(p, n + 2, nullptr);
    if (n)
      memcpy(text.data() + p, converted.data(), size_t(n));
    d = text.data() + p;
  }

  d[n] = '\r';
  d[n + 1] = '\n';
  for (int64_t i = 0; i < n; i++)
    if (d[i] == 0)
      d[i] = ' ';
  if (n > 2 && uint8_t(d[0]) == 0xEF && uint8_t(d[1]) == 0xBB && uint8_t(d[2]) == 0xBF)
    text.erase(p, 3);

  file_close(fh);
  rebase(p, line_ofs);
  return true;
}

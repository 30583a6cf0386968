#pragma once
// Helpers of the BLK text tests: loading a text with the reports caught by a pipe,
// the log lines caught by a filter hook, and the text a block writes.
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "blkTestUtil.h"

// Log lines (formatted) of the scope; they are kept off the log.
struct BlkLogLines
{
  static std::vector<std::pair<int, std::string>> &lines()
  {
    static std::vector<std::pair<int, std::string>> v;
    return v;
  }
  static int hook(int code, const char *format, const FmtArg *args, int count, const char *, int)
  {
    String s;
    s.format(0, format, args, count);
    lines().push_back({code, s.str()});
    return 0;
  }
  LogFilterHook prev;
  BlkLogLines() : prev(log_set_filter_hook(hook)) { lines().clear(); }
  ~BlkLogLines() { log_set_filter_hook(prev); }
  bool has(const std::string &text) const
  {
    for (auto &l : lines())
      if (l.second == text)
        return true;
    return false;
  }
};

// A load with its reports: switches cleared, a pipe installed, log lines caught.
struct BlkTextLoad
{
  BlkSwitchesCleared cleared;
  BlkLogLines log;
  CollectingPipe pipe;
  DataBlock blk;
  bool ok = false;

  BlkTextLoad() = default;
  explicit BlkTextLoad(const std::string &text, const char *name = "t.blk") { load(text, name); }
  bool load(const std::string &text, const char *name = "t.blk")
  {
    DataBlock::ErrorPipeScope scope(&pipe);
    ok = blk.loadFromText(text.data(), int(text.size()), name);
    return ok;
  }
  std::string report() const { return pipe.last(); }
};

inline std::string blk_written_text(const DataBlock &b)
{
  DynamicMemGeneralSaveCB cb(default_allocator);
  b.writeText(cb, 0);
  return std::string(cb.data() ? cb.data() : "", size_t(cb.size()));
}

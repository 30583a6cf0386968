// What the fuzz targets that load BLK share. Bad input must fail a load, not stop the process,
// so the blk_fatal_on_* switches go off; reports are dropped; and, for the targets that bring no
// include files of their own, every include goes to a file that does not exist, so that the
// input never reaches the disk (a device such as /dev/stdin would block the run). Each set-up
// runs once per process, on the first input.
#pragma once

#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"

struct BlkFuzzDropReports : DataBlock::IErrorReporterPipe
{
  void report(const char *, bool) override {}
};

inline void blk_fuzz_fatal_off()
{
  blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false;
}

struct BlkFuzzNoIncludes : DataBlock::IIncludeFileResolver
{
  bool resolve(String &name) override
  {
    name = String("/nonexistent-fuzz-dir/include.blk");
    return true;
  }
};

// The fatal switches off and includes to nowhere.
inline void blk_fuzz_set_up_without_includes()
{
  static const bool ready = [] {
    blk_fuzz_fatal_off();
    static BlkFuzzNoIncludes resolver;
    datablock_set_include_resolver(&resolver);
    return true;
  }();
  (void)ready;
}

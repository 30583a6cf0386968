#include "vyplex/downloader/vydFileError.h"

#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(VydFileError, AFileThatCannotGrowIsASpaceErrorWhicheverCallReportsIt)
{
  using op = lt::operation_t;
  struct Case
  {
    int errorValue;
    op operation;
    bool sizeLimited;
    int32_t code;
  };
  const Case cases[] = {
    {ENOSPC, op::file_write, false, VY2_ERROR_SPACE},
    {ENOSPC, op::file_fallocate, true, VY2_ERROR_SPACE},
    {EFBIG, op::file_truncate, true, VY2_ERROR_SPACE},
    {EFBIG, op::file_write, false, VY2_ERROR_SPACE},
    // The empty file a refused ftruncate leaves behind, mapped for reading.
    {EINVAL, op::file_mmap, true, VY2_ERROR_SPACE},
    // Without a size limit nothing refuses to grow a file: an empty one is another fault.
    {EINVAL, op::file_mmap, false, VY2_ERROR_DISK},
    // EINVAL from any other call is no sign of a file that cannot grow.
    {EINVAL, op::file_truncate, true, VY2_ERROR_DISK},
    {EINVAL, op::file_write, true, VY2_ERROR_DISK},
    {EINVAL, op::file_open, true, VY2_ERROR_DISK},
    {EACCES, op::file_open, true, VY2_ERROR_DISK},
    {EIO, op::file_read, false, VY2_ERROR_DISK},
    {ENOMEM, op::file_mmap, true, VY2_ERROR_DISK},
    {EMFILE, op::file_open, false, VY2_ERROR_DISK},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vyd_file_error_code(c.errorValue, c.operation, c.sizeLimited), c.code)
      << "errno " << c.errorValue << " from " << lt::operation_name(c.operation) << (c.sizeLimited ? " (limited)" : "");
}

#include "vyplex/downloader/vydFileError.h"

#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>
#include <libtorrent/error_code.hpp>

#include <cerrno>

TEST(VydFileError, AFileThatCannotGrowIsASpaceErrorWhicheverCallReportsIt)
{
  using op = lt::operation_t;
  constexpr VydFileErrorKind sys = VydFileErrorKind::errnoValue;
  constexpr VydFileErrorKind eof = VydFileErrorKind::endOfFile;
  constexpr VydFileErrorKind other = VydFileErrorKind::other;
  struct Case
  {
    VydFileErrorKind kind;
    int errorValue;
    op operation;
    bool sizeLimited;
    int32_t code;
  };
  const Case cases[] = {
    {sys, ENOSPC, op::file_write, false, VY2_ERROR_SPACE},
    {sys, ENOSPC, op::file_fallocate, true, VY2_ERROR_SPACE},
    {sys, EFBIG, op::file_truncate, true, VY2_ERROR_SPACE},
    {sys, EFBIG, op::file_write, false, VY2_ERROR_SPACE},
    // The empty file a refused ftruncate leaves behind, mapped for reading.
    {sys, EINVAL, op::file_mmap, true, VY2_ERROR_SPACE},
    // Without a size limit nothing refuses to grow a file: an empty one is another fault.
    {sys, EINVAL, op::file_mmap, false, VY2_ERROR_DISK},
    // EINVAL from any other call is no sign of a file that cannot grow.
    {sys, EINVAL, op::file_truncate, true, VY2_ERROR_DISK},
    {sys, EINVAL, op::file_write, true, VY2_ERROR_DISK},
    {sys, EINVAL, op::file_open, true, VY2_ERROR_DISK},
    {sys, EACCES, op::file_open, true, VY2_ERROR_DISK},
    {sys, EIO, op::file_read, false, VY2_ERROR_DISK},
    {sys, ENOMEM, op::file_mmap, true, VY2_ERROR_DISK},
    {sys, EMFILE, op::file_open, false, VY2_ERROR_DISK},
    // The same empty file read to its end (the library names no call for it).
    {eof, 2, op::unknown, true, VY2_ERROR_SPACE},
    {eof, 2, op::unknown, false, VY2_ERROR_DISK},
    // A code of another category is no errno, whatever its number.
    {other, ENOSPC, op::file_write, true, VY2_ERROR_DISK},
    {other, EFBIG, op::file_truncate, false, VY2_ERROR_DISK},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vyd_file_error_code(c.kind, c.errorValue, c.operation, c.sizeLimited), c.code)
      << "value " << c.errorValue << " of kind " << int(c.kind) << " from " << lt::operation_name(c.operation)
      << (c.sizeLimited ? " (limited)" : "");
}

TEST(VydFileError, OnlyTheSystemsCategoriesCarryAnErrno)
{
  EXPECT_EQ(vyd_file_error_kind(lt::error_code(ENOSPC, boost::system::system_category())), VydFileErrorKind::errnoValue);
  EXPECT_EQ(vyd_file_error_kind(lt::error_code(EFBIG, boost::system::generic_category())), VydFileErrorKind::errnoValue);
  // "End of file" has the value 2, the errno of "No such file or directory".
  EXPECT_EQ(vyd_file_error_kind(lt::error_code(boost::asio::error::eof)), VydFileErrorKind::endOfFile);
  EXPECT_EQ(vyd_file_error_kind(lt::error_code(boost::asio::error::not_found)), VydFileErrorKind::other);
  EXPECT_EQ(vyd_file_error_kind(lt::error_code(lt::errors::file_too_short)), VydFileErrorKind::other);
}

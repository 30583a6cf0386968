#include "vyplex/downloader/vydFileError.h"

#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <boost/asio/error.hpp>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>

VydFileErrorKind vyd_file_error_kind(const lt::error_code &error)
{
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category())
    return VydFileErrorKind::errnoValue;
  if (error == boost::asio::error::eof)
    return VydFileErrorKind::endOfFile;
  return VydFileErrorKind::other;
}

int32_t vyd_file_error_code(VydFileErrorKind kind, int errorValue, lt::operation_t op, bool sizeLimited)
{
  // The file that could not grow stays behind empty, and a read of it (the hash of a piece
  // just received) may meet its end before the refused growth is reported: under a size
  // limit that is the same failure. Without one a file shorter than the game says has other
  // causes.
  if (kind == VydFileErrorKind::endOfFile)
    return sizeLimited ? VY2_ERROR_SPACE : VY2_ERROR_DISK;
  if (kind != VydFileErrorKind::errnoValue)
    return VY2_ERROR_DISK;
  if (errorValue == ENOSPC || errorValue == EFBIG)
    return VY2_ERROR_SPACE;
  // The library grows a file to its full size (ftruncate) before it maps it for writing.
  // Past the file size limit that fails with EFBIG and the file stays behind empty; a
  // read of it on another disk thread (the hash of a piece just received) then maps zero
  // bytes, which mmap refuses with EINVAL. Which of the two errors is reported first is
  // down to thread timing, and both mean the file could not grow. Without a size limit
  // an empty mapped file has other causes (one left by an earlier run), so it stays a
  // disk error there.
  if (errorValue == EINVAL && op == lt::operation_t::file_mmap && sizeLimited)
    return VY2_ERROR_SPACE;
  return VY2_ERROR_DISK;
}

bool vyd_file_size_limited()
{
  rlimit r{};
  return getrlimit(RLIMIT_FSIZE, &r) == 0 && r.rlim_cur != RLIM_INFINITY;
}

void vyd_ignore_file_size_signal()
{
  struct sigaction current{};
  if (sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
      (current.sa_flags & SA_SIGINFO))
    return;
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

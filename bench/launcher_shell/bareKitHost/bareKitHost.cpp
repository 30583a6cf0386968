// The bare host of bench_startup_bench: loads the UI kit and one page, says "loaded" on
// standard output and ends at the end of its standard input (the benchmark reads its peak
// memory in between). It links nothing but the C library (no C++ library of its own, no
// library of ours): what it loads is the kit and what the kit needs, so that its start shows
// bare page display and the launcher's start beside it what the launcher adds.
//
// Usage: bench_bare_kit_host <kit library> <page file>
#include "platform/uikit/uiKitApi.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
  if (argc != 3)
    return 2;
  void *kit = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!kit)
    return 2;
  auto entry = reinterpret_cast<UiKitApiEntry>(dlsym(kit, UIKIT_ENTRY_NAME));
  const UiKitApi *api = entry ? entry() : nullptr;
  if (!api)
    return 2;
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return 3;
  uint8_t *page = static_cast<uint8_t *>(malloc(size_t(st.st_size) + 1));
  size_t got = 0;
  while (page && got < size_t(st.st_size))
  {
    const ssize_t n = read(fd, page + got, size_t(st.st_size) - got);
    if (n <= 0)
      return 3;
    got += size_t(n);
  }
  close(fd);
  UiKitRect frame{0, 0, 800, 600};
  HWINDOW w = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  if (!page || !w || !api->SciterLoadHtml(w, page, uint32_t(got), nullptr))
    return 3;
  const char line[] = "loaded\n";
  if (write(1, line, sizeof line - 1) != ssize_t(sizeof line - 1))
    return 4;
  char c;
  while (read(0, &c, 1) > 0)
  {
  }
  return 0;
}

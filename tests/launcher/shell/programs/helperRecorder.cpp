// Stands in for the launcher's helper programs ("harvane_selfupdater", "zuvezaru"): appends one
// line to "<own path>.starts" as it starts, then writes its argument vector, each argument
// followed by a NUL byte, to "<own path>.argv" (whole, through a rename). When "<own path>.restart" exists it then writes the restart request
// "launcher_restart.rq" beside itself; when "<own path>.fail" exists it leaves the failure
// marker "startapp.failed" there.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool write_file(const std::string &path, const std::string &bytes)
{
  const std::string temp = path + ".tmp";
  FILE *f = fopen(temp.c_str(), "wb");
  if (!f)
    return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !ok)
    return false;
  return rename(temp.c_str(), path.c_str()) == 0;
}
} // namespace

int main(int argc, char **argv)
{
  const std::string self = argv[0];
  // One line per start, appended whole: a test counts how often the helper was started.
  const int starts = open((self + ".starts").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (starts < 0 || write(starts, "started\n", 8) != 8)
    return 2;
  close(starts);
  std::string record;
  for (int i = 0; i < argc; ++i)
    record.append(argv[i]).push_back('\0');
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  if (exists(self + ".restart") && !write_file(folder + "launcher_restart.rq", "update ready\n"))
    return 2;
  if (exists(self + ".fail") && !write_file(folder + "startapp.failed", "failed\n"))
    return 2;
  // The record comes last: a test that sees it sees the marker files too.
  return write_file(self + ".argv", record) ? 0 : 2;
}

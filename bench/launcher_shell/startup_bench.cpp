// Start-up of the launcher program: from exec to "Message loop started" (settings, version,
// resources, the account session and the downloader, the script machine running "script.nut",
// the UI kit with the page loaded, the window), and the process's peak resident memory.
//
// Side by side, the same page shown by:
// - BM_KitHostLoadsPage: a bare host, a small program of its own (bareKitHost/) that links
//   nothing but the C library, loads the same UI kit and the same page and does nothing else:
//   what the launcher adds to bare page display, in time and in peak memory;
// - BM_ChromiumHeadlessDumpDom: Debian's chromium, headless, loading the page and writing its
//   DOM (exec to exit): the outside engine for the same job, an HTML page on screen from a cold
//   start. Its peak memory is that of its largest process (the kernel's figure for a process
//   tree at exit), not the sum of its processes.
//
// Each iteration is one process start. Time is wall time from exec to the ready point; the
// counters give the processes' own CPU time (user + system, steadier on a busy machine) and
// peak resident set size in MB. The launcher's and the bare host's peak is their own high-water
// mark at the ready point (VmHWM, read while they wait): the kernel's figure at exit counts
// the memory of this program too, which a child started with posix_spawn shares until its
// exec (about 17 MB here), and would hide the difference. The launcher runs without the self-updater and without a game
// download, on the manual clock, quitting through its menu key after each start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace
{
constexpr int kWaitMs = 120000;

// The page of every side: a launcher-like page with its style sheet inline.
const char kPage[] = R"(<html><head><style>
body { width: 800px; height: 600px; }
#title { color: rgb(200, 180, 120); }
.hidden { display: none; }
.button { behavior: button; }
</style></head><body>
<h1 id=title>Velkrin</h1>
<div id=news><p>News of the day</p><p>Second item</p><p>Third item</p></div>
<div id=progress class=hidden><span id=percent>0%</span><span id=speed>0 MB/s</span></div>
<label><input id=agree type=checkbox> I agree</label>
<select id=region><option value=eu>Europe</option><option value=us>America</option></select>
<input id=login><input id=password type=password>
<button id=play class=button>Play</button><button id=settings class=button>Settings</button>
</body></html>)";

const char kScript[] = "function onInitComplete() { print(\"ready\\n\") }\n"
                       "function on3SecTick() {}\n";

struct Run
{
  double readySeconds = -1; // exec to the ready point
  double cpuSeconds = 0;    // user + system of the process (and the children it waited for)
  double peakMb = 0;
  bool ok = false;
};

double seconds_since(std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The CPU time, and the peak memory unless it was taken at the ready point.
void fill_usage(Run &r, const rusage &ru)
{
  r.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  if (r.peakMb == 0)
    r.peakMb = double(ru.ru_maxrss) / 1024.0;
}

// A live process's own peak resident set size in MB (its VmHWM); 0 when unknown.
double own_peak_mb(pid_t pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Waits for the process (bounded by its own end: every side ends by itself or on request).
bool reap(pid_t pid, Run &r)
{
  int status = 0;
  rusage ru{};
  pid_t got;
  do
    got = wait4(pid, &status, 0, &ru);
  while (got < 0 && errno == EINTR);
  if (got != pid)
    return false;
  fill_usage(r, ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<char *> c_strings(std::vector<std::string> &v)
{
  std::vector<char *> out;
  for (std::string &s : v)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// ---- the launcher ------------------------------------------------------------------------------

class LauncherBundle
{
public:
  LauncherBundle()
  {
    char tmpl[] = "/tmp/velkrin_startup_XXXXXX";
    root = mkdtemp(tmpl);
    const fs::path bundle = root / "Velkrin.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources/game");
    fs::create_directories(bundle / "Contents/Resources/skin");
    fs::create_directories(bundle / "Contents/Frameworks");
    fs::create_symlink(VELKRIN_UI_KIT_PATH, bundle / "Contents/Frameworks/sciter-osx-64.dylib");
    exe = bundle / "Contents/MacOS/velkrin_launcher";
    fs::copy_file(VELKRIN_LAUNCHER_PATH, exe);
    const fs::path skin = bundle / "Contents/Resources/skin";
    std::ofstream(skin / "settings.blk") << "size:ip2=800,600\nappIdMac:t=\"velkrin\"\n";
    std::ofstream(skin / "version.txt") << "1.0.0\n";
    std::ofstream(skin / "lang.csv") << "\"ID\";\"English\"\n\"title\";\"Velkrin\"\n";
    std::ofstream(skin / "main.html") << kPage;
    std::ofstream(skin / "script.nut") << kScript;
  }
  ~LauncherBundle() { fs::remove_all(root); }

  Run start()
  {
    Run r;
    const fs::path sock = root / "driver.sock";
    fs::remove(sock);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, sock.c_str());
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0)
    {
      close(listener);
      return r;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "VELKRIN_", 8) != 0 && strncmp(*e, "HOME=", 5) != 0)
        env.push_back(*e);
    env.push_back("VELKRIN_APP_DRIVER=" + sock.string());
    env.push_back("VELKRIN_APP_CLOCK=manual");
    env.push_back("VELKRIN_APP_TERMINAL_BOXES=0");
    env.push_back("HOME=" + root.string());
    // Statistics to a closed loopback port: nothing leaves the machine.
    env.push_back("VELKRIN_STATS_HOST=127.0.0.1");
    env.push_back("VELKRIN_STATS_PORT=9");
    std::vector<std::string> args = {exe.string(), "-log_dir", (root / "logs").string(), "-data", "skin"};
    auto envp = c_strings(env);
    auto argv = c_strings(args);

    pid_t pid = -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    {
      close(listener);
      return r;
    }
    pollfd p{listener, POLLIN, 0};
    const int conn = poll(&p, 1, kWaitMs) > 0 ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    bool ready = false;
    if (conn >= 0)
    {
      const std::string ask = "wait-log Message loop started\n";
      if (write(conn, ask.data(), ask.size()) == ssize_t(ask.size()))
      {
        std::string in;
        char buf[512];
        while (in.find("log Message loop started\n") == std::string::npos)
        {
          pollfd q{conn, POLLIN, 0};
          ssize_t n = poll(&q, 1, kWaitMs) > 0 ? read(conn, buf, sizeof buf) : -1;
          if (n <= 0)
            break;
          in.append(buf, size_t(n));
        }
        ready = in.find("log Message loop started\n") != std::string::npos;
      }
      r.readySeconds = seconds_since(t0);
      r.peakMb = own_peak_mb(pid);
      const std::string quit = "key 12 cmd q\n";
      if (write(conn, quit.data(), quit.size()) != ssize_t(quit.size()))
        kill(pid, SIGKILL);
    }
    else
      kill(pid, SIGKILL);
    r.ok = reap(pid, r) && ready;
    if (conn >= 0)
      close(conn);
    fs::remove_all(root / "logs");
    return r;
  }

private:
  fs::path root, exe;
};

// Starts a program with its standard input and output on pipes; the time until `marker`
// arrived on its output, when its own peak memory is read and its input closed (a program
// that waits for the end of its input then ends); with an empty marker, the time until the
// program ended.
Run run_until(std::vector<std::string> args, const std::string &marker)
{
  Run r;
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return r;
  if (pipe2(in, O_CLOEXEC) != 0)
  {
    close(out[0]);
    close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto argv = c_strings(args);
  pid_t pid = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const int err = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(in[0]);
  if (err != 0)
  {
    close(out[0]);
    close(in[1]);
    return r;
  }
  int input = in[1];
  if (marker.empty())
  {
    close(input);
    input = -1;
  }
  std::string text;
  char buf[4096];
  bool seen = false;
  for (;;)
  {
    pollfd p{out[0], POLLIN, 0};
    ssize_t n = poll(&p, 1, kWaitMs) > 0 ? read(out[0], buf, sizeof buf) : -1;
    if (n <= 0)
      break;
    text.append(buf, size_t(n));
    if (!marker.empty() && !seen && text.find(marker) != std::string::npos)
    {
      seen = true;
      r.readySeconds = seconds_since(t0);
      r.peakMb = own_peak_mb(pid);
      close(input);
      input = -1;
    }
  }
  if (input >= 0)
    close(input);
  close(out[0]);
  const bool ended = reap(pid, r);
  if (marker.empty())
  {
    r.readySeconds = seconds_since(t0);
    seen = text.find("</html>") != std::string::npos;
  }
  r.ok = ended && seen;
  return r;
}

// ---- benchmarks -----------------------------------------------------------------------------------

void report(benchmark::State &state, const std::vector<Run> &runs)
{
  double cpu = 0, peak = 0;
  for (const Run &r : runs)
  {
    cpu += r.cpuSeconds;
    peak = std::max(peak, r.peakMb);
  }
  state.counters["process_cpu_ms"] = runs.empty() ? 0 : 1000.0 * cpu / double(runs.size());
  state.counters["peak_rss_MB"] = peak;
}

void BM_LauncherStartToMessageLoop(benchmark::State &state)
{
  LauncherBundle bundle;
  std::vector<Run> runs;
  for (auto _ : state)
  {
    Run r = bundle.start();
    if (!r.ok)
    {
      state.SkipWithError("the launcher did not reach its message loop");
      return;
    }
    state.SetIterationTime(r.readySeconds);
    runs.push_back(r);
  }
  report(state, runs);
}
BENCHMARK(BM_LauncherStartToMessageLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

struct PageFile
{
  PageFile()
  {
    char tmpl[] = "/tmp/velkrin_startup_page_XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir / "main.html") << kPage;
  }
  ~PageFile() { fs::remove_all(dir); }
  fs::path dir;
};

void BM_KitHostLoadsPage(benchmark::State &state)
{
  PageFile page;
  std::vector<Run> runs;
  for (auto _ : state)
  {
    Run r = run_until({VELKRIN_BARE_KIT_HOST_PATH, VELKRIN_UI_KIT_PATH, (page.dir / "main.html").string()}, "loaded\n");
    if (!r.ok)
    {
      state.SkipWithError("the kit host did not load the page");
      return;
    }
    state.SetIterationTime(r.readySeconds);
    runs.push_back(r);
  }
  report(state, runs);
}
BENCHMARK(BM_KitHostLoadsPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ChromiumHeadlessDumpDom(benchmark::State &state)
{
  const char *chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0)
  {
    state.SkipWithError("chromium is not installed");
    return;
  }
  PageFile page;
  std::vector<Run> runs;
  for (auto _ : state)
  {
    Run r = run_until({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--disable-extensions", "--disable-background-networking",
                        "--user-data-dir=" + (page.dir / "profile").string(), "--dump-dom",
                        "file://" + (page.dir / "main.html").string()},
      "");
    if (!r.ok)
    {
      state.SkipWithError("chromium did not load the page");
      return;
    }
    state.SetIterationTime(r.readySeconds);
    runs.push_back(r);
  }
  report(state, runs);
}
BENCHMARK(BM_ChromiumHeadlessDumpDom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// What the download benchmarks share: child processes with their CPU time (started and
// stopped through benchScratch.h, which also owns the scratch folder), the CPU time of this
// process, the median of samples, a free loopback port and nginx serving a folder on
// 127.0.0.1 as the web seed (started from a generated config, stopped with the object).
#pragma once

#include "benchScratch.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench_loopback
{
inline int free_port()
{
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

using bench_scratch::spawn;
using bench_scratch::wait_for;

// User and system time of every thread of this process so far.
inline double process_cpu()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The median of the samples; 0 when there are none.
inline double median(std::vector<double> v)
{
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// nginx serving `root` on 127.0.0.1:port (two workers, sendfile, keep-alive for every
// request of a run), its files below `scratch`.
class Nginx
{
public:
  Nginx(const std::filesystem::path &scratch, const std::string &root, int port) : port_(port)
  {
    std::filesystem::create_directories(scratch / "logs");
    std::ofstream conf(scratch / "nginx.conf");
    conf << "daemon off;\nworker_processes 2;\npid " << (scratch / "nginx.pid").string() << ";\nerror_log "
         << (scratch / "logs" / "error.log").string()
         << ";\nevents { worker_connections 256; }\nhttp {\n access_log off;\n sendfile on;\n"
         << " keepalive_requests 10000000;\n server {\n  listen 127.0.0.1:" << port << ";\n  root " << root
         << ";\n }\n}\n";
    conf.close();
    pid_ = spawn({"/usr/sbin/nginx", "-p", scratch.string(), "-c", (scratch / "nginx.conf").string()});
    for (int i = 0; i < 100 && !up_; ++i)
    {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      up_ = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(s);
      if (!up_)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Nginx()
  {
    if (pid_ > 0)
    {
      kill(pid_, SIGTERM);
      wait_for(pid_);
    }
  }
  Nginx(const Nginx &) = delete;
  Nginx &operator=(const Nginx &) = delete;

  bool up() const { return up_; }
  int port() const { return port_; }

private:
  int port_;
  pid_t pid_ = -1;
  bool up_ = false;
};
} // namespace bench_loopback

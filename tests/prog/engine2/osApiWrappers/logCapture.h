/*
 * Makes the engine log write each destination to its own temporary file and the fatal file to a
 * unique path, so tests can read back exactly what each destination received. The constructor
 * first resets the global log state that earlier tests may have changed, then installs file hooks
 * whose lambdas capture nothing and reach the instance through the static current_. A newer
 * capture replaces current_, so only one should be live at a time. The destructor removes the
 * hooks before closing the files, then deletes the fatal file.
 */
#pragma once
// Routes the engine log into temporary files for a test and reads the lines back.
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include <stdio.h>
#include <unistd.h>
#include <mutex>
#include <string>

class LogCapture
{
public:
  LogCapture()
  {
    time_init();
    log_close_all();
    for (int i = 0; i < 4; i++)
      log_written[i] = 0;
    log_size_cap = 0;
    log_set_filter_lists(nullptr, 0, nullptr, 0, nullptr, 0);
    log_set_filter_hook(nullptr);
    log_observer_hook = nullptr;
    log_set_level_copies(true);
    log_enable_thread_markers(false);
    log_setup_time_prefix(true, false, 0);
    // The process id and a per-process counter keep the fatal paths of parallel processes and
    // successive captures apart; any leftover file at that path is removed.
    fatalPath_ = std::string(P_tmpdir) + "/velkrin_log_fatal_" + std::to_string(getpid()) + "_" + std::to_string(counter_++);
    remove(fatalPath_.c_str());
    current_ = this;
    LogFileHooks hooks;
    hooks.open_lazy = [](int index) {
      // Serialises the first writes from several threads so each destination gets exactly one
      // temporary file.
      static std::mutex m;
      std::lock_guard<std::mutex> l(m);
      if (log_handles[index])
        return true;
      FILE *f = tmpfile();
      current_->files_[index] = f;
      log_handles[index] = log_handle_from_file(f);
      // Reports failure when tmpfile returned null.
      return f != nullptr;
    };
    hooks.fatal_path = []() { return current_->fatalPath_.c_str(); };
    log_set_file_hooks(hooks);
  }
  ~LogCapture()
  {
    log_set_file_hooks(LogFileHooks{});
    log_close_all(); // closes the temporary files
    remove(fatalPath_.c_str());
    current_ = nullptr;
  }

  // Everything written so far to a destination (3 main, 2 warning copy, 1 error copy, 0 fatal file).
  std::string text(int index = LOG_FILE_MAIN)
  {
    // The fatal file is written by the log itself at fatal_path, so it is read by name rather than
    // through files_.
    if (index == LOG_FILE_FATAL)
    {
      FILE *f = fopen(fatalPath_.c_str(), "rb");
      if (!f)
        return {};
      std::string s = read(f);
      fclose(f);
      return s;
    }
    FILE *f = files_[index];
    // Empty when the destination was never opened or has since been closed.
    if (!f || !log_handles[index])
      return {};
    fflush(f);
    // The read position is saved and restored so later log writes continue at the end of the file.
    long pos = ftell(f);
    rewind(f);
    std::string s = read(f);
    fseek(f, pos, SEEK_SET);
    return s;
  }

private:
  static std::string read(FILE *f)
  {
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      s.append(buf, n);
    return s;
  }
  // Indexed by log destination 0 to 3 and filled by open_lazy.
  FILE *files_[4] = {};
  std::string fatalPath_;
  static inline LogCapture *current_ = nullptr;
  static inline int counter_ = 0;
};

// Starting programs, application bundles and URL openers. Programs are started with
// posix_spawn from an argument vector (no shell, nothing runs in a forked copy of this
// process) and reaped by a waiter thread, so no child is left a zombie. In record-only mode
// (tests; also switched on by the environment setting VELKRIN_APP_RECORD_ONLY=1) nothing is
// started: each start is recorded and reported to the driver channel, and succeeds.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace papp
{
struct LaunchRecord
{
  enum Kind
  {
    Program,
    Application,
    Url,
  };
  Kind kind = Program;
  std::string path;               // program, bundle or URL
  std::vector<std::string> argv;  // the program's argument vector (Program only)
  bool newInstance = false;       // Application only
};

void launch_set_record_only(bool on);
bool launch_record_only();
std::vector<LaunchRecord> launch_records();
void launch_clear_records();

// Starts `path` with the argument vector `argv` (argv[0] included). Returns the child's pid, or
// -1 with the error number in *error when it could not be started (a missing or non-executable
// program is such a failure). Record-only: records and returns a made-up positive pid.
pid_t spawn_program(const std::string &path, const std::vector<std::string> &argv, int *error);
// Waits up to timeoutMs for a started child to end and gives its wait status; false on time-out
// or for an unknown pid.
bool spawn_wait_exit(pid_t pid, int timeoutMs, int *status);

// Starts an application bundle's program without arguments. Without `newInstance` a running
// instance of the same program would be reused; the stand-in always starts one. False with a
// message when the folder is not a bundle with a program.
bool open_application(const std::string &bundlePath, bool newInstance, std::string *error);

// Opens an http or https URL in the user's browser through the opener program (the environment
// setting VELKRIN_URL_OPENER, else "xdg-open"), which gets the URL as its one argument. Other
// schemes are refused.
bool open_url(const std::string &url);
}  // namespace papp

// Starting the launcher's helper programs (the self-updater, the crash-report tool): by an
// absolute path, with an argument vector (no shell, nothing joined and split again), and
// only after the file was checked to be a regular file of this user that nobody else may
// change. The launcher does not wait for them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

enum class ChildProgramCheck
{
  Ok,
  NotAbsolute,
  Missing,         // stat failed
  NotRegular,      // a folder, device, ...
  NotOwned,        // owned by another user
  WritableByOthers, // group or others may write it
  NotExecutable,   // the owner's execute bit is missing
};

// Checks the file at the path (stat and geteuid only: usable in a crashed process).
ChildProgramCheck check_child_program(const char *path);
// A short English text of the result ("" for Ok).
const char *child_program_check_text(ChildProgramCheck check);

// Starts the program at the path with the null-terminated argument vector (argv[0] should be
// the path) and the current environment; signals that the launcher ignores or blocks are
// back to their defaults in the child. 0 and the child's id on success, else the error
// number. Allocates nothing: usable in a crashed process.
int spawn_child_program(const char *path, char *const argv[], pid_t *pid);

// check_child_program, then spawn_child_program with the arguments (the first is the
// program path). On failure `error` says why.
bool start_child_program(const std::string &path, const std::vector<std::string> &argv, pid_t *pid, std::string *error);

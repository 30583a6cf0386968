/*
 * Starts helper programs only after checking their executable file. check_child_program requires
 * an absolute path to an existing regular file that the effective user owns, that group and others
 * cannot write, and that its owner can execute. start_child_program turns a refusal or a spawn
 * error into text. spawn_child_program runs the file through posix_spawn with this process's
 * environment, every signal at its default action and an empty signal mask.
 */
#include "launcher/shell/childProgram.h"

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

ChildProgramCheck check_child_program(const char *path)
{
  // Checks run in order, and the first one that fails is reported.
  if (!path || path[0] != '/')
    return ChildProgramCheck::NotAbsolute;
  struct stat st;
  // stat follows symbolic links, so every check applies to the file a link points to.
  if (stat(path, &st) != 0)
    return ChildProgramCheck::Missing;
  if (!S_ISREG(st.st_mode))
    return ChildProgramCheck::NotRegular;
  if (st.st_uid != geteuid())
    return ChildProgramCheck::NotOwned;
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return ChildProgramCheck::WritableByOthers;
  if (!(st.st_mode & S_IXUSR))
    return ChildProgramCheck::NotExecutable;
  return ChildProgramCheck::Ok;
}

const char *child_program_check_text(ChildProgramCheck check)
{
  switch (check)
  {
    case ChildProgramCheck::Ok: return "";
    case ChildProgramCheck::NotAbsolute: return "not an absolute path";
    case ChildProgramCheck::Missing: return "no such file";
    case ChildProgramCheck::NotRegular: return "not a regular file";
    case ChildProgramCheck::NotOwned: return "owned by another user";
    case ChildProgramCheck::WritableByOthers: return "writable by other users";
    case ChildProgramCheck::NotExecutable: return "not executable";
  }
  return "";
}

int spawn_child_program(const char *path, char *const argv[], pid_t *pid)
{
  posix_spawnattr_t attr;
  int err = posix_spawnattr_init(&attr);
  if (err != 0)
    return err;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Signals ignored here and signals blocked here do not carry over into the child.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  // Returns the error number itself, not errno; no file actions are given.
  err = posix_spawn(&child, path, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  // The child's pid is written only when the spawn succeeded and a pointer was given.
  if (err == 0 && pid)
    *pid = child;
  return err;
}

bool start_child_program(const std::string &path, const std::vector<std::string> &argv, pid_t *pid, std::string *error)
{
  const ChildProgramCheck check = check_child_program(path.c_str());
  if (check != ChildProgramCheck::Ok)
  {
    if (error)
      *error = child_program_check_text(check);
    return false;
  }
  std::vector<char *> vector;
  vector.reserve(argv.size() + 1);
  for (const std::string &arg : argv)
    vector.push_back(const_cast<char *>(arg.c_str()));
  // posix_spawn needs the argument array to end in a null pointer.
  vector.push_back(nullptr);
  const int err = spawn_child_program(path.c_str(), vector.data(), pid);
  if (err != 0)
  {
    if (error)
      *error = strerror(err);
    return false;
  }
  return true;
}

// The folders that the script API's file functions (removeTree, cleanupLogs, zipFolder,
// bdecodeFile, saveFile, removeFile, loadTextFile, findAllFiles, findAllDirs, fileExists,
// mountDir) may act in: the launcher's own folders. The log folder and the game folder the scripts set are always in;
// application init adds the launcher's working folder.
//
// A path is inside when, with "." and ".." resolved and every link of its existing part
// followed, it is one of the folders or lies below one. The file system's root and the home
// folder are never inside, whatever was added.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class ScriptFolders
{
public:
  void add(const std::string &folder);
  void remove(const std::string &folder);
  void clear();
  // The resolved form of path when it is inside, else an empty text.
  std::string resolveInside(const std::string &path);
  bool contains(const std::string &path) { return !resolveInside(path).empty(); }
  // For acting on the entry itself (unlinking it): the entry's folder resolved and the entry's
  // own name, when both the folder and what the entry leads to are inside; else an empty text.
  // A link inside that points inside is named, not followed, so removing it removes the link.
  std::string resolveEntryInside(const std::string &path);

  // The path with "." and ".." resolved and the links of its longest existing part followed
  // (relative paths from the current folder); the part that does not exist is kept as text.
  // Empty when a link on the way leads nowhere (dangling, or a loop).
  static std::string resolve(const std::string &path);
  // True when the resolved path equals the resolved root or lies below it.
  static bool within(const std::string &resolvedRoot, const std::string &resolvedPath);

private:
  std::mutex mutex_;
  std::vector<std::string> folders_;
};

// The process-wide set.
ScriptFolders &script_folders();

// The resolved form of a path a script gave when it lies inside the process-wide set; otherwise
// logs "Path %s is outside the launcher's folders, refused" with the path and gives an empty text.
std::string script_path_inside(const std::string &path);

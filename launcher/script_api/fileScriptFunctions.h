// The scripts' plain files on disk: listing by mask, the existence test, reading a text file as
// lines, saving a text and removing a file.
//
// Writing, deleting, reading a file, listing a folder and the existence test act only inside
// the launcher's own folders (ScriptFolders): a path that is the file system's root, the home folder, or that
// leaves the folders through ".." or a link is refused with the log line
// "Path %s is outside the launcher's folders, refused" and the function's failure answer.
// A relative mask is searched under the engine's base paths and may not leave any of them.
// Main thread.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <cstdio>
#include <string>
#include <vector>

// findAllFiles(mask): the names of the files the engine's finder yields for the mask, in its
// order; an empty array when refused.
PivonObject findAllFiles(const char *mask);
// findAllDirs(mask): the same search with folders included, keeping the folders only.
PivonObject findAllDirs(const char *mask);
// fileExists(path): the normalised path exists on disk; false when it is empty or refused.
bool fileExists(const char *path);
// loadTextFile(path): the file's lines without their line ends, or null when the file cannot be
// opened or is refused.
PivonObject loadTextFile(const char *path);
// saveFile(path, text): creates the missing folders, then writes the text (up to its first
// zero byte) over the file; false when the value is no string, the path is refused or not
// every byte was written.
bool saveFile(const char *path, PivonObject text);
// removeFile(path): true when the file was unlinked; false for an empty or refused path.
bool removeFile(const char *path);

// The lines of a text stream as loadTextFile gives them: read in pieces of at most 1,023 bytes
// (a longer line arrives as several pieces), line-feed and carriage-return bytes stripped from
// the end of each piece, every piece kept (also an empty one).
std::vector<std::string> read_text_lines(FILE *file);

// The scripts' path texts: joining a folder and a name, the absolute-path test and the folder
// part of a path. Pure text work on the normalised path form (VyPath); the disk is not read.
// Main thread (the texts come back through script_str_result).
#pragma once

// makeFullPath(folder, name): the name appended to the folder ('/' between them unless the
// folder is empty or ends with one), "." and ".." resolved as text, a leading '/' kept; ""
// when both are empty.
const char *makeFullPath(const char *folder, const char *name);
// isFullPath(path): the normalised path begins with '/'.
bool isFullPath(const char *path);
// getFolder(path): everything before the last '/' of the normalised path; "/" when that is the
// first character; "" without one.
const char *getFolder(const char *path);

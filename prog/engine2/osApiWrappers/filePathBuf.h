#pragma once
// Bounded path buffers of the file API. A name or a joined path that does not fit is refused
// (with an error line), never cut: a cut path could name a different file.
#include <cstring>

// Copies base followed by name into buf (buf_size bytes). False, with an error line, when the
// result would not fit.
bool file_path_join(char *buf, int buf_size, const char *base, const char *name);

// True when the name fits the file API's limit; otherwise logs the refusal and returns false.
bool file_name_fits(const char *name);

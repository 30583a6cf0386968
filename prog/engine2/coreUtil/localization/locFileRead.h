#pragma once
// Reading a whole table file for the CSV parsers.

// Reads the named file (through the engine file API, so packs and base paths apply) into a new
// buffer from default_allocator. With append_lf the buffer gets LF and a zero after the file's
// bytes and *len counts the LF; otherwise *len is the file's length. False (nothing allocated)
// when the file does not open or is read short.
bool loc_read_whole_file(const char *file_name, bool append_lf, char **buf, int *len);

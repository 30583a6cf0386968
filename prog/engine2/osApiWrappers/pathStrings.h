#pragma once

// Path strings: the in-place path normaliser and small helpers on zero-terminated
// paths (equality, trailing separator, folder part, file-name part, extension).
// Nothing here allocates; the functions that change a path work in the caller's buffer.

// Longest path that path_equal compares (copies are cut to this many characters);
// callers keep paths in buffers of at least PATH_STRING_MAX + 1 bytes.
constexpr int PATH_STRING_MAX = 515;

// Normalises a path in place; the result is never longer than the input. Null does
// nothing. A "scheme://" prefix (the ':' within the first 8 characters, something
// after the "//") is kept as it is and the rest is normalised: surrounding white
// space and one pair of double quotes are removed (repeatedly), backslashes after
// the first character become '/', runs of '/' collapse, leading "./" go, "."
// components go and "name/.." pairs are folded (a leading ".." or "/.." stays).
void simplify_path(char *s);

// True for two nulls, false when only one is null; otherwise compares simplified
// copies (cut to PATH_STRING_MAX characters) without regard to case.
bool path_equal(const char *a, const char *b);

// Appends '/' unless the path is null, empty or already ends in '/' or '\\'.
// The buffer must have room for one more character.
void path_append_slash(char *path);

// Writes the folder part of the simplified source into dst and returns dst: the text
// up to and including the last '/'; without one, up to and including the first ':';
// without either, an empty string. dst may be the source itself.
char *path_get_location(char *dst, const char *src);

// The text after the last backslash, and within that after the last slash;
// null for a null or empty path. Like strrchr, the result points into the path
// and is writable when the path is.
char *path_get_file_name(const char *path);

// The extension's '.' (the last dot after the last '\\' and the last '/'), or null
// when there is none or the path is null or empty.
char *path_find_ext(const char *path);

// Copies the source into dst (cut to dst_size - 1 characters), simplifies it, cuts
// off the extension and returns the file name within dst: the text after the last
// '/', or without one after the last '\\', or the whole copy. Null for a null or
// empty source (and when dst has no room for even the terminator).
char *path_get_name_no_ext(char *dst, int dst_size, const char *src);

// Script files as the io library loads them: the first bytes tell a precompiled closure
// stream (FA FA) from source text, which is UTF-8 (with or without the byte-order mark
// EF BB BF) or UCS-2 with either byte-order mark (FF FE little-endian, FE FF big-endian).
//
// Text is handed to the lexer one byte at a time through a 2048-byte buffer (one fread per
// buffer). The lexer works on bytes, so UCS-2 text is handed over as UTF-8: every character
// of the file reaches the compiler intact.
#pragma once

#include <cstdint>
#include <cstdio>

enum class PVSourceKind
{
  Text,          // bytes from the start of the file (no or an unknown marker)
  Utf8Bom,       // bytes after EF BB BF
  Ucs2LE,        // 16-bit units after FF FE
  Ucs2BE,        // 16-bit units after FE FF
  ClosureStream, // a closure stream; the file is rewound to its start
};

constexpr int64_t PV_SOURCE_BUFFER_SIZE = 2048;

struct PVSourceFile
{
  FILE *file = nullptr;
  PVSourceKind kind = PVSourceKind::Text;
  unsigned char buffer[PV_SOURCE_BUFFER_SIZE];
  int64_t size = 0; // bytes in the buffer
  int64_t pos = 0;  // next byte of the buffer
  // UTF-8 bytes of the current UCS-2 character still to hand over.
  unsigned char pending[4];
  int pendingCount = 0;
  int pendingPos = 0;
  int32_t savedUnit = -1;
  bool libraryHandle = false; // opened through the io library's file API
};

// Opens the file ("rb") and reads its marker. Fails with "cannot open the file",
// "Unrecognized encoding" (EF BB and a third byte other than BF) or "io error" (EF BB and
// nothing more); the file is closed on failure.
bool pvstd_source_open(PVSourceFile *src, const char *path, const char **error);

// The same over a handle opened elsewhere (read from its start); the source
// takes the handle over and closes it with fclose.
bool pvstd_source_open_handle(PVSourceFile *src, FILE *handle, const char **error);

// The lexer's reader for the file's kind: answers the next byte of text (1 to 255), 0 at the
// end. Not for closure streams.
typedef int64_t (*PVSourceReadFunc)(void *src);
PVSourceReadFunc pvstd_source_reader(const PVSourceFile *src);

// Reader of a closure stream: up to n bytes into dst; the count, or -1 when nothing could be
// read.
int64_t pvstd_source_readbytes(void *src, void *dst, int64_t n);

// Closes the file (every load path ends here).
void pvstd_source_close(PVSourceFile *src);

#pragma once
// Small stream helpers: zero fill and copying between streams and files.
#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/osApiWrappers/fileIo.h"

// Writes n (>= 0) zero bytes in pieces of at most 32,768 bytes.
void stream_write_zeros(IGenSave &cwr, int n);
// Copies n bytes; a short read throws.
void copy_stream_data(IGenLoad &crd, IGenSave &cwr, int n);
// Copies n bytes from a file handle; each piece is written in full whatever the read returned.
void copy_file_data(FileHandle fp, IGenSave &cwr, int n);
void copy_file_to_stream(FileHandle fp, IGenSave &cwr);
// Throws IGenSave::SaveException "file not found" when the file cannot be opened.
void copy_named_file_to_stream(const char *fname, IGenSave &cwr);

// A byte stream over a C library file: the native object of the script class "file", and
// the thin file API of the io library.
//
// The library keeps a set of the handles it has handed out (those it opened and the three
// standard streams); the file class accepts only those as a handle argument, so a script
// or host cannot wrap an arbitrary pointer as a file.
#pragma once

#include "script_vm/pvStream.h"

#include <cstdio>

struct PVAllocContext;

class PVFile : public PVStream
{
public:
  PVFile(PVAllocContext *ctx, FILE *handle, bool owns) : _ctx(ctx), _handle(handle), _owns(owns) {}
  PVFile(const PVFile &) = delete;
  PVFile &operator=(const PVFile &) = delete;
  // Closes the handle when the file owns it.
  ~PVFile() override { Close(); }

  int64_t Read(void *buffer, int64_t n) override;
  int64_t Write(const void *buffer, int64_t n) override;
  int64_t Flush() override;
  int64_t Tell() override;
  int64_t Len() override;
  int64_t Seek(int64_t offset, int64_t origin) override;
  bool IsValid() override { return _handle != nullptr; }
  bool EOS() override { return Tell() == Len(); }

  // Closes an owned, open handle and forgets it; otherwise does nothing.
  void Close();
  FILE *Handle() const { return _handle; }
  bool OwnsHandle() const { return _owns; }
  PVAllocContext *AllocContext() const { return _ctx; }

private:
  PVAllocContext *_ctx;
  FILE *_handle;
  bool _owns;
};

// True for the modes the io library opens with: 'r', 'w' or 'a', then at most one '+' and
// at most one 'b' in either order.
bool pvstd_fopen_mode_valid(const char *mode);

// Opens a file for the io library (null for an invalid mode or when the C library fails);
// the handle is remembered as one of the library's until pvstd_fclose.
FILE *pvstd_fopen(const char *path, const char *mode);
// Closes a handle of the library (0 on success, as the C library answers); a handle that is
// not (or no longer) one of the library's is left alone and answers EOF.
int pvstd_fclose(FILE *handle);
// True for a handle the library handed out: one from pvstd_fopen that is still open, or
// one of the standard streams.
bool pvstd_file_known_handle(FILE *handle);

// The file API's seek: origin 0 current position, 1 end, 2 start; other origins answer -1.
int64_t pvstd_fseek(FILE *handle, int64_t offset, int64_t origin);
// The rest of the file API, thin wrappers over the C library (element size 1 for reads and
// writes; a null handle or a negative size reads or writes nothing).
int64_t pvstd_fread(void *buffer, int64_t size, FILE *handle);
int64_t pvstd_fwrite(const void *buffer, int64_t size, FILE *handle);
int64_t pvstd_ftell(FILE *handle);
int pvstd_fflush(FILE *handle);
bool pvstd_feof(FILE *handle);

// The file class's constructor with two strings (path, mode): the opened file, owning its
// handle, or null with "cannot open file" in *error.
PVFile *pvstd_file_open(PVAllocContext *ctx, const char *path, const char *mode, const char **error);
// The file class's constructor with a handle: the handle must be one of the library's
// ("wrong parameter" otherwise); owned when own is set.
PVFile *pvstd_file_wrap(PVAllocContext *ctx, FILE *handle, bool own, const char **error);
// Destroys a file made by the two functions above (closing an owned handle).
void pvstd_file_destroy(PVFile *file);

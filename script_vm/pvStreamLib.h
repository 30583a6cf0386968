// The script classes over native byte streams: the common base class "stream", the
// in-memory "blob" and the "file" class, with the blob and io library registrations and
// the blob API that hosts use.
#pragma once

#include "script_vm/pvApi.h"

#include <cstdint>
#include <cstdio>

// Type tags of the stream classes (compared by value).
#define PVSTD_STREAM_TYPE_TAG ((PVUserPointer)(uintptr_t)0x80000000)
#define PVSTD_FILE_TYPE_TAG ((PVUserPointer)(uintptr_t)0x80000001)
#define PVSTD_BLOB_TYPE_TAG ((PVUserPointer)(uintptr_t)0x80000002)

// Adds the blob library (its globals and the class "blob") to the table on the stack top;
// answers 0, or -1 with "table expected".
PVInteger pvstd_register_bloblib(HPIVONVM v);
// Adds the io library (the class "file" and the slots "stdout", "stdin" and "stderr") to
// the table on the stack top; answers 0, or -1 with "table expected".
PVInteger pvstd_register_iolib(HPIVONVM v);

// A new blob of size bytes: answers its bytes and leaves the instance on the stack, or
// answers null with the stack as it was.
PVUserPointer pvstd_createblob(HPIVONVM v, PVInteger size);
// The bytes of the blob instance at idx: 0, or -1 when it is not a blob.
PVRESULT pvstd_getblob(HPIVONVM v, PVInteger idx, PVUserPointer *ptr);
// The size of the blob instance at idx, or -1 when it is not a blob.
PVInteger pvstd_getblobsize(HPIVONVM v, PVInteger idx);

// A file instance over handle (one the library handed out), owning it when own is set;
// left on the stack. Answers 0, or -1 with the stack as it was.
PVRESULT pvstd_createfile(HPIVONVM v, FILE *handle, PVBool own);
// The handle of the file instance at idx; -1 with "not a file" otherwise.
PVRESULT pvstd_getfile(HPIVONVM v, PVInteger idx, FILE **handle);

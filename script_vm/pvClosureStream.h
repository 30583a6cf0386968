// Closure streams: a script closure's prototype tree written to bytes through a host write
// function, and read back through a host read function into a new closure. The reader checks
// everything it takes in (sizes, counts, values and every instruction operand) before it
// hands out a closure, so a damaged or hostile stream is refused instead of run.
#pragma once

#include "script_vm/pvVM.h"

// Host write and read functions: (user pointer, buffer, size) -> bytes transferred; any
// answer other than size is a failure.
typedef int64_t (*PVWRITEFUNC)(void *up, void *buf, int64_t size);
typedef int64_t (*PVREADFUNC)(void *up, void *buf, int64_t size);

constexpr uint16_t PV_CLOSURESTREAM_TAG = 0xFAFA;
constexpr uint32_t PV_CLOSURESTREAM_HEAD = 0x53514952; // bytes R I Q S
constexpr uint32_t PV_CLOSURESTREAM_PART = 0x50415254; // bytes T R A P
constexpr uint32_t PV_CLOSURESTREAM_TAIL = 0x5441494C; // bytes L I A T

// Deepest nesting of function prototypes the reader accepts (the root is level 0).
constexpr int PV_CLOSURESTREAM_MAX_NESTING = 200;

// Writes the script closure `closure` as a closure stream. On failure the thread's last error
// holds the message and false is returned; bytes already written stay written.
bool WriteClosure(PVVM *v, const PVObject &closure, PVWRITEFUNC write, void *up);
// One prototype record (nested functions included) and one value, as parts of a stream.
bool WriteProto(PVVM *v, PVFunctionProto *f, PVWRITEFUNC write, void *up);
bool WriteObject(PVVM *v, const PVObject &o, PVWRITEFUNC write, void *up);

// Reads one closure stream and stores the new closure (rooted in the thread's root table) in
// `out`. `stream_size` is the number of bytes the read function can still deliver, or -1 when
// unknown; a known size lets counts that cannot fit be refused before they are read. Without
// it memory still grows only with the bytes actually delivered. On failure the thread's last
// error holds the message, `out` is unchanged and everything read so far is released.
bool ReadClosure(PVVM *v, PVREADFUNC read, void *up, PVObjectPtr &out, int64_t stream_size = -1);

// The checks the reader applies to a prototype tree: counts, stack size, parameters, outer
// descriptors against the enclosing function, local records and every instruction (opcode,
// slot, literal, outer and function indices, jump targets, exception-trap balance). `parent`
// is the enclosing prototype, null for the function a closure is made of directly.
bool VerifyProto(const PVFunctionProto *f, const PVFunctionProto *parent, int depth = 0);

/*
 * Exposes the engine's DataBlock tree of named blocks and typed params to scripts as the native
 * class DataBlock. A constructed instance owns a fresh tree, while members such as getBlock and
 * addBlock return view instances that point at a child block and share the tree through a
 * reference count, so the tree lives until its last instance is released. Every member runs
 * through with_block, which resolves `this` to its block, rejects views whose block may have been
 * removed, runs the body with the engine's reports collected and then logs them. Members that can
 * remove or replace child blocks first bump the tree's change counter, which makes later calls
 * through older views search the tree again before using their pointer. register_datablock_binding
 * needs an open PivonVM and adds the class, its members, its registry entry and the global
 * datablock_set_root.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindDataBlock.h"

#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeClass.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeDispatch.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pvScriptErrorHandler.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvStdErrorOutput.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Only the address of this byte matters: it serves as the DataBlock type tag.
const char TYPE_TAG_STORAGE = 0;
const char *const CLASS_NAME = "DataBlock";
const char *const INCORRECT_ARGUMENT = "Incorrect function argument";

// One tree shared by its root instance and every view into it.
struct BlkTree
{
  DataBlock *root;
  // Number of BlkHandles pointing at this tree; the release that brings it to 0 deletes the root
  // and the tree.
  int64_t refs;
  // Bumped by every change that may remove or replace child blocks.
  uint32_t changes;
};

// The native pointer of a DataBlock instance.
struct BlkHandle
{
  BlkTree *tree;
  DataBlock *blk;
  uint32_t seenChanges; // tree->changes when blk was last known to be in the tree
};

void release_tree(BlkTree *t)
{
  // Example: a root instance plus two views give refs = 3, and the tree is freed only on the third
  // release, whatever the order.
  if (--t->refs == 0)
  {
    delete t->root;
    delete t;
  }
}

// Release hook of an instance, also called directly when push_view fails: it drops the handle's
// tree reference, then the handle itself.
PVInteger release_handle(void *p, int64_t)
{
  BlkHandle *h = static_cast<BlkHandle *>(p);
  if (h)
  {
    release_tree(h->tree);
    delete h;
  }
  return 1;
}

bool tree_contains(const DataBlock *from, const DataBlock *b)
{
  // A depth-first search of the whole subtree, so its cost grows with the tree; checked_block runs
  // it only after a change.
  if (from == b)
    return true;
  for (int i = 0; i < from->blockCount(); i++)
    if (tree_contains(from->getBlock(i), b))
      return true;
  return false;
}

BlkHandle *handle_at(HPIVONVM v, PVInteger idx)
{
  if (pv_gettype(v, idx) != OT_INSTANCE)
    return nullptr;
  PVUserPointer p = nullptr;
  // The tag check rejects instances of other classes; the error this leaves is reset so that a
  // failed probe does not surface as a script error. An instance whose constructor has not run
  // yields null here too.
  if (pv_getinstanceup(v, idx, &p, datablock_type_tag()) != PV_OK)
  {
    pv_reseterror(v);
    return nullptr;
  }
  return static_cast<BlkHandle *>(p);
}

// The block behind a handle, after the check that a view still points into its tree.
DataBlock *checked_block(BlkHandle *h)
{
  // Example: a view made when changes was 3 is used after a removeBlock has set it to 4; the
  // search from the root runs once, and if the block is still found, seenChanges becomes 4 and
  // later calls skip the search.
  if (h->seenChanges != h->tree->changes)
  {
    if (!tree_contains(h->tree->root, h->blk))
      return nullptr;
    h->seenChanges = h->tree->changes;
  }
  return h->blk;
}

// The tree of `this` may lose child blocks: views made before are checked again.
void note_structure_change(HPIVONVM v)
{
  // Slot 1 is `this`; callers bump the counter before the engine call that may drop blocks.
  if (BlkHandle *h = handle_at(v, 1))
    h->tree->changes++;
}

// A new view of a child block of `this`'s tree, pushed; null for a null block.
void push_view(HPIVONVM v, DataBlock *child)
{
  if (!child)
  {
    pv_pushnull(v);
    return;
  }
  // Slot 1 is always a checked DataBlock here, because push_view is called only from with_block
  // bodies.
  BlkHandle *self = handle_at(v, 1);
  BlkHandle *h = new BlkHandle{self->tree, child, self->tree->changes};
  // The reference is taken before the instance exists, so the release_handle call on failure
  // brings the count back to where it was.
  self->tree->refs++;
  if (!create_native_instance(v, CLASS_NAME, h, &release_handle))
  {
    release_handle(h, 0);
    throw PivonError("Push(): could not create INSTANCE of DataBlock");
  }
}

// ---- argument reads --------------------------------------------------------------------------

bool has_arg(HPIVONVM v, PVInteger i) { return pv_gettop(v) >= i; }

// Exactly a string, else null.
const char *str_arg(HPIVONVM v, PVInteger i)
{
  const char *s = nullptr;
  // Only an actual string counts; a number or any other type gives null, which callers turn into
  // an argument error.
  if (!has_arg(v, i) || pv_gettype(v, i) != OT_STRING || pv_getstring(v, i, &s) != PV_OK)
    return nullptr;
  return s;
}

// Stack slot 1 holds `this`, so script argument k is slot k + 1, and has_arg checks that the stack
// is that deep.
bool is_number(HPIVONVM v, PVInteger i) { return has_arg(v, i) && (pv_gettype(v, i) & PVOBJECT_NUMERIC) != 0; }

PVInteger int_arg(HPIVONVM v, PVInteger i)
{
  PVInteger n = 0;
  // A float is converted by pv_getinteger; anything that is not a number reads as 0.
  if (is_number(v, i))
    pv_getinteger(v, i, &n);
  return n;
}

PVFloat float_arg(HPIVONVM v, PVInteger i)
{
  PVFloat f = 0;
  if (is_number(v, i))
    pv_getfloat(v, i, &f);
  return f;
}

bool is_truth(HPIVONVM v, PVInteger i)
{
  if (!has_arg(v, i))
    return false;
  PVObjectType t = pv_gettype(v, i);
  // Only these four types pass as a boolean argument; strings, tables and instances are rejected
  // even though pv_tobool could convert them.
  return t == OT_NULL || t == OT_BOOL || t == OT_INTEGER || t == OT_FLOAT;
}

bool truth_arg(HPIVONVM v, PVInteger i)
{
  PVBool b = 0;
  pv_tobool(v, i, &b);
  return b != 0;
}

// Returns what pv_throwerror returns, so a body can end with `return bad_argument(v)`.
PVInteger bad_argument(HPIVONVM v) { return pv_throwerror(v, INCORRECT_ARGUMENT); }

// Collects the BLK store's reports of one call.
class BlkErrReporter : public DataBlock::IErrorReporterPipe
{
public:
  // Each report becomes one line tagged [F] when fatal and [E] otherwise; the same text appears in
  // the load error messages.
  void report(const char *text, bool fatal) override { msg.aprintf(0, "[%c] %s\n", fatal ? 'F' : 'E', text); }
  String msg{string_allocator};
};

// ---- members ---------------------------------------------------------------------------------

// Every member runs through this: `this` is checked, a PivonError becomes a script error.
// The store's reports of the call (a missing required param, a param of another type) are
// collected and logged as errors: with the store's fatal switches on they would otherwise end
// the program because of a script's mistake.
template <class Body>
PVInteger with_block(HPIVONVM v, Body &&body)
{
  return pivon_native_guard(v, [&]() -> PVInteger {
    BlkHandle *h = handle_at(v, 1);
    if (!h)
      return pv_throwerror(v, "DataBlock method called on a non-DataBlock object");
    DataBlock *blk = checked_block(h);
    if (!blk)
      return pv_throwerror(v, "DataBlock view of a removed block");
    // The pipe scope closes before the reports are logged, so only the body's own engine calls are
    // collected.
    BlkErrReporter rep;
    PVInteger res;
    {
      DataBlock::ErrorPipeScope scope(&rep);
      res = body(*blk);
    }
    if (!rep.msg.empty())
    {
      log_set_context(__FILE__, __LINE__);
      log_printf(LOGLEVEL_ERR, "DataBlock: %s", rep.msg.str());
    }
    // Each body returns the number of values it pushed, 0 or 1.
    return res;
  });
}

PVInteger push_int(HPIVONVM v, PVInteger n)
{
  pv_pushinteger(v, n);
  return 1;
}

PVInteger push_bool(HPIVONVM v, bool b)
{
  pv_pushbool(v, b);
  return 1;
}

PVInteger push_str(HPIVONVM v, const char *s)
{
  pivon_push(v, s);
  return 1;
}

PVInteger db_constructor(HPIVONVM v)
{
  return pivon_native_guard(v, [&]() -> PVInteger {
    // nargs excludes `this`, so DataBlock(src) has nargs = 1.
    PVInteger nargs = pv_gettop(v) - 1;
    if (nargs > 1)
      return pv_throwerror(v, "Invalid params count in DataBlock ctor. Expected 0 or 1");
    if (pv_gettype(v, 1) != OT_INSTANCE)
      return pv_throwerror(v, "DataBlock method called on a non-DataBlock object");
    PVUserPointer old = nullptr;
    if (pv_getinstanceup(v, 1, &old, datablock_type_tag()) != PV_OK)
    {
      pv_reseterror(v);
      return pv_throwerror(v, "DataBlock method called on a non-DataBlock object");
    }
    // An instance that already has a handle is refused, so its tree reference is never
    // overwritten.
    if (old)
      return pv_throwerror(v, "DataBlock constructor called on a constructed DataBlock");
    DataBlock *src = nullptr;
    if (nargs == 1)
    {
      BlkHandle *sh = handle_at(v, 2);
      src = sh ? checked_block(sh) : nullptr;
      // An argument that is not a live DataBlock is logged with the script call stack, and the
      // instance is then built empty instead of failing.
      if (!src)
      {
        char stack[1024];
        // Zeroed so the buffer reads as an empty string even if nothing is printed into it.
        memset(stack, 0, sizeof(stack));
        print_script_call_stack(v, stack, int(sizeof(stack)), false);
        log_set_context(__FILE__, __LINE__);
        log_printf(LOGLEVEL_ERR, "Invalid parameter in DataBlock constructor, ignoring; cqStack:\n%s", stack);
      }
    }
    DataBlock *blk = new DataBlock(default_allocator, blk_default_name_map_bits);
    if (src)
      blk->setFrom(src);
    // A fresh tree with one reference, held by this instance, and a change counter of 0 that the
    // handle has already seen.
    BlkHandle *h = new BlkHandle{new BlkTree{blk, 1, 0}, blk, 0};
    pv_setinstanceup(v, 1, h);
    // From here on the VM releases the handle, and with the last reference the tree, when the
    // instance goes away.
    pv_setreleasehook(v, 1, &release_handle);
    return 0;
  });
}

PVInteger db_clearData(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    // clearData and reset drop child blocks, so older views must be checked again.
    note_structure_change(v);
    b.clearData();
    return 0;
  });
}

PVInteger db_reset(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    note_structure_change(v);
    b.reset();
    return 0;
  });
}

bool any_blk_file_exists(const char *name)
{
  // Example: "cfg/a" is found as "cfg/a", "cfg/a.blk", "cfg/a.bin" or "cfg/a.blk.bin".
  static const char *const forms[] = {"%s", "%s.blk", "%s.bin", "%s.blk.bin"};
  for (const char *f : forms)
  {
    String path(0, f, name);
    if (od_file_exist(path.str()))
      return true;
  }
  return false;
}

PVInteger load_common(HPIVONVM v, DataBlock &b, bool tryLoad)
{
  const char *name = str_arg(v, 2);
  if (!name)
    return pv_throwerror(v, "Filename required");
  b.setQuiet(true);
  // tryLoad answers false without touching the block when no candidate file exists; load goes on
  // and lets the engine report the problem.
  if (tryLoad && !any_blk_file_exists(name))
    return push_bool(v, false);
  // Loading replaces the block's contents, child blocks included.
  note_structure_change(v);
  // The silent path needs the third argument to be the bool true; any other value or type takes
  // the reporting path. Here a failed load answers false instead of raising an error.
  if (tryLoad && has_arg(v, 3) && pv_gettype(v, 3) == OT_BOOL && truth_arg(v, 3))
  {
    // Silent: the reports are dropped.
    BlkErrReporter dropped;
    DataBlock::ErrorPipeScope scope(&dropped);
    return push_bool(v, b.load(name));
  }
  BlkErrReporter rep;
  bool ok;
  {
    DataBlock::ErrorPipeScope scope(&rep);
    ok = b.load(name);
  }
  if (ok)
    return push_bool(v, true);
  // A load that failed half-way leaves nothing of the file behind.
  b.clearData();
  bool hasText = !rep.msg.empty();
  // The collected reports follow after a colon and a newline, or nothing is appended when the
  // engine reported nothing.
  return pvstd_throwerrorf(v, "Failed to load '%s'%s%s", name, hasText ? ":\n" : "", hasText ? rep.msg.str() : "");
}

PVInteger db_load(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return load_common(v, b, false); });
}

PVInteger db_tryLoad(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return load_common(v, b, true); });
}

PVInteger db_loadFromText(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *text = nullptr;
    PVInteger textLen = 0;
    if (has_arg(v, 2) && pv_gettype(v, 2) == OT_STRING)
      pv_getstringandsize(v, 2, &text, &textLen);
    // Example: for the text "abc", a length of 10 or -1 becomes 3, and a length of 2 reads "ab".
    PVInteger len = int_arg(v, 3);
    // The engine reads exactly len bytes: keep it within the text (a negative or too large
    // length means the whole text; without a text there is nothing to read).
    if (!text)
      len = 0;
    else if (len < 0 || len > textLen)
      len = textLen;
    // The engine takes an int length, so anything wider is refused before the block is touched.
    if (len > INT32_MAX)
      return pv_throwerror(v, "Failed to load BLK\n[E] text too long\n");
    note_structure_change(v);
    BlkErrReporter rep;
    bool ok;
    {
      DataBlock::ErrorPipeScope scope(&rep);
      ok = b.loadFromText(text, int(len), nullptr);
    }
    // Any report fails the call, even when loadFromText itself returned true.
    if (!rep.msg.empty())
      return pvstd_throwerrorf(v, "Failed to load BLK\n%s", rep.msg.str());
    return push_bool(v, ok);
  });
}

PVInteger db_getBlockName(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return push_str(v, b.getBlockName()); });
}

PVInteger db_blockCount(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return push_int(v, b.blockCount()); });
}

PVInteger db_getBlock(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    if (!is_number(v, 2))
      return bad_argument(v);
    PVInteger i = int_arg(v, 2);
    // A float index is truncated; an index out of range pushes null instead of raising an error.
    push_view(v, (i >= 0 && i < b.blockCount()) ? b.getBlock(int(i)) : nullptr);
    return 1;
  });
}

PVInteger db_getBlockByName(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    push_view(v, name ? b.getBlockByNameId(b.getNameId(name), -1) : nullptr);
    return 1;
  });
}

// A null name, as str_arg gives for a non-string argument, answers -1 without asking the engine.
int find_param(DataBlock &b, const char *name) { return name ? b.findParam(b.getNameId(name), -1) : -1; }

PVInteger db_findParam(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return push_int(v, find_param(b, str_arg(v, 2))); });
}

PVInteger db_paramExists(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return push_bool(v, find_param(b, str_arg(v, 2)) >= 0); });
}

template <bool New>
PVInteger db_addBlockT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name)
      return bad_argument(v);
    // Adding never removes blocks, so no structure change is noted.
    push_view(v, New ? b.addNewBlock(name) : b.addBlock(name));
    return 1;
  });
}

PVInteger db_paramCount(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return push_int(v, b.paramCount()); });
}

PVInteger db_getParamName(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    if (!is_number(v, 2))
      return bad_argument(v);
    PVInteger i = int_arg(v, 2);
    // An index out of range pushes null.
    return push_str(v, (i >= 0 && i < b.paramCount()) ? b.getName(b.getParamNameId(int(i))) : nullptr);
  });
}

PVInteger db_getStr(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2), *def = str_arg(v, 3);
    if (!name || !def)
      return bad_argument(v);
    return push_str(v, b.getStr(name, def));
  });
}

PVInteger db_getBool(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    // The default must be null, a bool or a number; for example, getBool("x", "yes") is an
    // argument error.
    if (!name || !is_truth(v, 3))
      return bad_argument(v);
    return push_bool(v, b.getBool(name, truth_arg(v, 3)));
  });
}

PVInteger db_getReal(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name || !is_number(v, 3))
      return bad_argument(v);
    pv_pushfloat(v, b.getReal(name, float_arg(v, 3)));
    return 1;
  });
}

PVInteger db_getInt(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    PVInteger nargs = pv_gettop(v) - 1;
    // nargs counts script arguments only: a name and an optional default.
    if (nargs < 1 || nargs > 2)
      return pv_throwerror(v, "DataBlock.getInt expects a name and an optional default");
    const char *name = str_arg(v, 2);
    if (!name)
      return bad_argument(v);
    // With no default, a missing param is reported through the pipe and logged by with_block, not
    // raised as a script error.
    if (nargs == 1)
      return push_int(v, b.getInt64Required(name));
    return push_int(v, b.getInt64(name, int_arg(v, 3)));
  });
}

template <class S1, class S2>
PVInteger set_or_add_int(HPIVONVM v, DataBlock &b, S1 narrow, S2 wide)
{
  const char *name = str_arg(v, 2);
  if (!name)
    return bad_argument(v);
  PVInteger n = int_arg(v, 3);
  // Values that fit in 32 bits take the narrow call; for example, 3000000000 comes back different
  // after the int32_t cast, so the 64-bit call stores it. The pushed result is the engine's index
  // of the param.
  if (n == PVInteger(int32_t(n)))
    return push_int(v, (b.*narrow)(name, int(n)));
  return push_int(v, (b.*wide)(name, int64_t(n)));
}

PVInteger db_setInt(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return set_or_add_int(v, b, &DataBlock::setInt, &DataBlock::setInt64); });
}

PVInteger db_addInt(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) { return set_or_add_int(v, b, &DataBlock::addInt, &DataBlock::addInt64); });
}

template <bool Add>
PVInteger db_strT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2), *val = str_arg(v, 3);
    if (!name || !val)
      return bad_argument(v);
    // Pushes the engine's index of the written param.
    return push_int(v, Add ? b.addStr(name, val) : b.setStr(name, val));
  });
}

template <bool Add>
PVInteger db_boolT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name || !is_truth(v, 3))
      return bad_argument(v);
    bool val = truth_arg(v, 3);
    return push_int(v, Add ? b.addBool(name, val) : b.setBool(name, val));
  });
}

template <bool Add>
PVInteger db_realT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name || !is_number(v, 3))
      return bad_argument(v);
    float val = float_arg(v, 3);
    return push_int(v, Add ? b.addReal(name, val) : b.setReal(name, val));
  });
}

// A math value argument (Point2, Point3, TMatrix instance with a value), else null.
template <PivonBoundType T>
T *math_arg(HPIVONVM v, PVInteger i)
{
  // bound_pointer gives the value only for an instance of that bound class; has_arg guards against
  // a missing argument.
  return has_arg(v, i) ? pivon_detail::bound_pointer<T>(v, i) : nullptr;
}

// getPoint2 / getPoint3 / getTm: name and a default of the value's class; a new instance.
template <class T, T (DataBlock::*Get)(const char *, const T &) const>
PVInteger db_getMathT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    T *def = math_arg<T>(v, 3);
    if (!name || !def)
      return bad_argument(v);
    // The result is pushed as a new instance of the value's class.
    pivon_push(v, (b.*Get)(name, *def));
    return 1;
  });
}

// setPoint2 / addPoint2 and the like: name and a value of the class; the engine's index.
template <class T, int (DataBlock::*Put)(const char *, const T &)>
PVInteger db_putMathT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    T *val = math_arg<T>(v, 3);
    if (!name || !val)
      return bad_argument(v);
    return push_int(v, (b.*Put)(name, *val));
  });
}

// Integer points travel through Point3: components truncated on the way in, floats on the way out.
IPoint3 to_ipoint3(const Point3 &p) { return IPoint3{int32_t(p.x), int32_t(p.y), int32_t(p.z)}; }
Point3 to_point3(const IPoint3 &p) { return Point3{float(p.x), float(p.y), float(p.z)}; }

PVInteger db_getIPoint3(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    Point3 *def = math_arg<Point3>(v, 3);
    if (!name || !def)
    {
      // Unlike the other getters, bad arguments here answer null instead of raising an error.
      pv_pushnull(v);
      return 1;
    }
    pivon_push(v, to_point3(b.getIPoint3(name, to_ipoint3(*def))));
    return 1;
  });
}

template <bool Add>
PVInteger db_putIPoint3T(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    Point3 *val = math_arg<Point3>(v, 3);
    if (!name || !val)
    {
      pv_pushnull(v);
      return 1;
    }
    // Example: (1.9, -1.9, 3) is stored as (1, -1, 3), since the int32_t conversion truncates
    // toward zero.
    IPoint3 ip = to_ipoint3(*val);
    return push_int(v, Add ? b.addIPoint3(name, ip) : b.setIPoint3(name, ip));
  });
}

// setFrom / setParamsFrom: the argument must be a DataBlock with a block.
template <bool ParamsOnly>
PVInteger db_copyFromT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    BlkHandle *sh = has_arg(v, 2) ? handle_at(v, 2) : nullptr;
    DataBlock *src = sh ? checked_block(sh) : nullptr;
    if (!src)
      return pvstd_throwerrorf(v, "invalid parameter passed to %s", ParamsOnly ? "setParamsFrom" : "setFrom");
    // Copying a block onto itself does nothing.
    if (src == &b)
      return 0;
    // setParamsFrom leaves child blocks alone, so no change is noted on this path.
    if (ParamsOnly)
      b.setParamsFrom(src);
    else
    {
      // Copying a block of this tree into one of its ancestors would free the source while it
      // is read: copy through a temporary tree.
      note_structure_change(v);
      // True when src is b or one of its descendants, the case the comment above describes; src ==
      // &b has already returned.
      if (tree_contains(&b, src))
      {
        DataBlock tmp(default_allocator, blk_default_name_map_bits);
        tmp.setFrom(src);
        b.setFrom(&tmp);
      }
      else
        b.setFrom(src);
    }
    return 0;
  });
}

PVInteger db_changeBlockName(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    // A non-string or empty name is ignored without an error.
    if (name && *name)
      b.changeBlockName(name);
    return 0;
  });
}

template <bool Block>
PVInteger db_removeT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name)
      return bad_argument(v);
    // Removing a param cannot invalidate any view, so only block removal notes a change.
    if (!Block)
      return push_bool(v, b.removeParam(name));
    note_structure_change(v);
    return push_bool(v, b.removeBlock(name));
  });
}

template <bool Block>
PVInteger db_removeByIdT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    if (!is_number(v, 2))
      return bad_argument(v);
    PVInteger i = int_arg(v, 2);
    // Indices outside the int range answer false instead of being narrowed to some other index.
    if (i < INT32_MIN || i > INT32_MAX)
      return push_bool(v, false);
    if (!Block)
      return push_bool(v, b.removeParamById(int(i)));
    note_structure_change(v);
    return push_bool(v, b.removeBlockById(int(i)));
  });
}

PVInteger db_saveToTextFile(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name)
      return bad_argument(v);
    return push_bool(v, b.saveToTextFile(name));
  });
}

PVInteger db_saveToBinaryFile(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    if (!name || !is_truth(v, 3))
      return bad_argument(v);
    // The second argument must be null, a bool or a number and is passed on as a bool.
    return push_bool(v, b.saveToBinaryFile(name, truth_arg(v, 3)));
  });
}

PVInteger db_getParamValue(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    PVInteger i = int_arg(v, 2);
    // Out-of-range indices become -1 rather than a narrowed value.
    push_datablock_param_value(v, b, (i >= INT32_MIN && i <= INT32_MAX) ? int(i) : -1);
    return 1;
  });
}

PVInteger db_get(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *key = str_arg(v, 2);
    int id = key ? b.getNameId(key) : -1;
    // Child blocks are searched before params, so a name used by both yields the block.
    if (id >= 0)
    {
      if (DataBlock *child = b.getBlockByNameId(id, -1))
      {
        push_view(v, child);
        return 1;
      }
      int pi = b.findParam(id, -1);
      if (pi >= 0)
      {
        push_datablock_param_value(v, b, pi);
        return 1;
      }
    }
    // A missing key raises null as the error object instead of a message.
    pv_pushnull(v);
    return pv_throwobject(v);
  });
}

// _set and _newslot: the engine call is chosen by the kind of the value.
template <bool NewSlot>
PVInteger db_setSlotT(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *key = str_arg(v, 2);
    if (!key)
      return pv_throwerror(v, "DataBlock field names must be strings");
    if (!has_arg(v, 3))
      return bad_argument(v);
    PVObjectType t = pv_gettype(v, 3);
    switch (t)
    {
      case OT_NULL:
        // Assigning null deletes: _newslot removes a block of that name, and _set removes a param
        // of that name.
        if (NewSlot)
        {
          note_structure_change(v);
          b.removeBlock(key);
        }
        else
          b.removeParam(key);
        return 0;
      case OT_BOOL: (NewSlot ? b.addBool(key, truth_arg(v, 3)) : b.setBool(key, truth_arg(v, 3))); return 0;
      case OT_INTEGER:
      {
        PVInteger n = int_arg(v, 3);
        // The same 32/64-bit split as in set_or_add_int.
        if (n == PVInteger(int32_t(n)))
          NewSlot ? b.addInt(key, int(n)) : b.setInt(key, int(n));
        else
          NewSlot ? b.addInt64(key, n) : b.setInt64(key, n);
        return 0;
      }
      case OT_FLOAT: NewSlot ? b.addReal(key, float_arg(v, 3)) : b.setReal(key, float_arg(v, 3)); return 0;
      case OT_STRING: NewSlot ? b.addStr(key, str_arg(v, 3)) : b.setStr(key, str_arg(v, 3)); return 0;
      case OT_INSTANCE:
      {
        BlkHandle *sh = handle_at(v, 3);
        if (sh)
        {
          DataBlock *src = checked_block(sh);
          if (!src)
            return pv_throwerror(v, "DataBlock view of a removed block");
          // The source may live in this very tree (even be the target): copy it out first.
          DataBlock tmp(default_allocator, blk_default_name_map_bits);
          tmp.setFrom(src);
          note_structure_change(v);
          DataBlock *dst = NewSlot ? b.addNewBlock(key) : b.addBlock(key);
          if (dst)
            dst->setFrom(&tmp);
          return 0;
        }
        // An instance that is not a DataBlock is tried as a Point3, then a Point2, then a TMatrix.
        if (Point3 *p3 = pivon_detail::bound_pointer<Point3>(v, 3))
          NewSlot ? b.addPoint3(key, *p3) : b.setPoint3(key, *p3);
        else if (Point2 *p2 = pivon_detail::bound_pointer<Point2>(v, 3))
          NewSlot ? b.addPoint2(key, *p2) : b.setPoint2(key, *p2);
        else if (TMatrix *tm = pivon_detail::bound_pointer<TMatrix>(v, 3))
          NewSlot ? b.addTm(key, *tm) : b.setTm(key, *tm);
        else
          return pvstd_throwerrorf(v, "Invalid instance type passed as value of '%s'", key);
        return 0;
      }
      // Tables, arrays, closures and every other type are rejected, with the type code shown in
      // hex.
      default: return pvstd_throwerrorf(v, "Invalid type %X passed as value of '%s'", unsigned(t), key);
    }
  });
}

PVInteger db_modulo(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    const char *name = str_arg(v, 2);
    int id = name ? b.getNameId(name) : -1;
    // The result array is pushed first; after each value is pushed, pv_arrayappend at -2 moves it
    // into the array.
    pv_newarray(v, 0);
    if (id < 0)
      return 1;
    // Params take precedence: when at least one param has the name, only params are returned, even
    // if blocks share it. Example: params x = 1 and x = 2 give [1, 2].
    if (b.findParam(id, -1) >= 0)
    {
      for (int i = b.findParam(id, -1); i >= 0; i = b.findParam(id, i))
      {
        push_datablock_param_value(v, b, i);
        pv_arrayappend(v, -2);
      }
      return 1;
    }
    // Without such a param, every child block with that name is returned as a view, in block
    // order.
    for (int i = 0; i < b.blockCount(); i++)
      if (b.getBlock(i)->getBlockNameId() == id)
      {
        push_view(v, b.getBlock(i));
        pv_arrayappend(v, -2);
      }
    return 1;
  });
}

bool names_distinct(const DataBlock &b)
{
  std::vector<int> ids;
  // Block and param names go into one list, so a block and a param with the same name also count
  // as a repeat.
  ids.reserve(size_t(b.blockCount() + b.paramCount()));
  for (int i = 0; i < b.blockCount(); i++)
    ids.push_back(b.getBlock(i)->getBlockNameId());
  for (int i = 0; i < b.paramCount(); i++)
    ids.push_back(b.getParamNameId(i));
  std::sort(ids.begin(), ids.end());
  // After sorting, the ids are distinct exactly when no two neighbours are equal.
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

PVInteger db_nexti(HPIVONVM v)
{
  return with_block(v, [&](DataBlock &b) -> PVInteger {
    // Names come in order, blocks first and then params, with the previous name as the key.
    // Example: blocks a and b and param c give "a", "b", "c", then nothing.
    PVObjectType t = has_arg(v, 2) ? pv_gettype(v, 2) : OT_NULL;
    if (t == OT_NULL)
    {
      // With any repeated name the iteration yields nothing, since a name could not tell which
      // entry comes next.
      if (!names_distinct(b))
        return 0;
      if (b.blockCount() > 0)
        return push_str(v, b.getBlock(0)->getBlockName());
      return b.paramCount() > 0 ? push_str(v, b.getName(b.getParamNameId(0))) : 0;
    }
    if (t != OT_STRING)
      return 0;
    // Returning 0 pushes nothing, which ends the iteration.
    int id = b.getNameId(str_arg(v, 2));
    if (id < 0)
      return 0;
    for (int i = 0; i < b.blockCount(); i++)
      if (b.getBlock(i)->getBlockNameId() == id)
      {
        if (i + 1 < b.blockCount())
          return push_str(v, b.getBlock(i + 1)->getBlockName());
        // The first param follows the last block.
        return b.paramCount() > 0 ? push_str(v, b.getName(b.getParamNameId(0))) : 0;
      }
    int pi = b.findParam(id, -1);
    if (pi >= 0 && pi + 1 < b.paramCount())
      return push_str(v, b.getName(b.getParamNameId(pi + 1)));
    return 0;
  });
}

// A plain function, so that it can be used as the template argument of register_native_function.
void set_root_native(const char *path) { datablock_set_root(path); }

struct Member
{
  const char *name;
  PVFUNCTION fn;
  const char *mask;
};

// Each entry is registered below as a member under its name, with its native function and mask
// string.
const Member MEMBERS[] = {
  {"constructor", &db_constructor, "*"},
  {"clearData", &db_clearData, "*"},
  {"reset", &db_reset, "*"},
  {"load", &db_load, "s"},
  {"tryLoad", &db_tryLoad, "*"},
  {"getBlockName", &db_getBlockName, "*"},
  {"blockCount", &db_blockCount, "*"},
  {"getBlock", &db_getBlock, "*"},
  {"getBlockByName", &db_getBlockByName, "*"},
  {"findParam", &db_findParam, "*"},
  {"paramExists", &db_paramExists, "*"},
  {"addBlock", &db_addBlockT<false>, "*"},
  {"addNewBlock", &db_addBlockT<true>, "*"},
  {"paramCount", &db_paramCount, "*"},
  {"getParamName", &db_getParamName, "*"},
  {"getStr", &db_getStr, "*"},
  {"getBool", &db_getBool, "*"},
  {"getInt", &db_getInt, "*"},
  {"getReal", &db_getReal, "*"},
  {"getPoint3", &db_getMathT<Point3, &DataBlock::getPoint3>, "*"},
  {"getPoint2", &db_getMathT<Point2, &DataBlock::getPoint2>, "*"},
  {"getTm", &db_getMathT<TMatrix, &DataBlock::getTm>, "*"},
  {"setStr", &db_strT<false>, "*"},
  {"setBool", &db_boolT<false>, "*"},
  {"setInt", &db_setInt, "*"},
  {"setReal", &db_realT<false>, "*"},
  {"setPoint3", &db_putMathT<Point3, &DataBlock::setPoint3>, "*"},
  {"setPoint2", &db_putMathT<Point2, &DataBlock::setPoint2>, "*"},
  {"setTm", &db_putMathT<TMatrix, &DataBlock::setTm>, "*"},
  {"addStr", &db_strT<true>, "*"},
  {"addBool", &db_boolT<true>, "*"},
  {"addInt", &db_addInt, "*"},
  {"addReal", &db_realT<true>, "*"},
  {"addPoint3", &db_putMathT<Point3, &DataBlock::addPoint3>, "*"},
  {"addPoint2", &db_putMathT<Point2, &DataBlock::addPoint2>, "*"},
  {"addTm", &db_putMathT<TMatrix, &DataBlock::addTm>, "*"},
  {"setFrom", &db_copyFromT<false>, "*"},
  {"setParamsFrom", &db_copyFromT<true>, "*"},
  {"changeBlockName", &db_changeBlockName, "*"},
  {"removeParam", &db_removeT<false>, "*"},
  {"removeParamById", &db_removeByIdT<false>, "*"},
  {"removeBlock", &db_removeT<true>, "*"},
  {"removeBlockById", &db_removeByIdT<true>, "*"},
  {"saveToTextFile", &db_saveToTextFile, "*"},
  {"saveToBinaryFile", &db_saveToBinaryFile, "*"},
  {"getIPoint3", &db_getIPoint3, "*"},
  {"setIPoint3", &db_putIPoint3T<false>, "*"},
  {"addIPoint3", &db_putIPoint3T<true>, "*"},
  {"loadFromText", &db_loadFromText, "*"},
  {"getParamValue", &db_getParamValue, "*"},
  {"_set", &db_setSlotT<false>, "*"},
  {"_get", &db_get, "*"},
  {"_modulo", &db_modulo, "*"},
  {"_newslot", &db_setSlotT<true>, "*"},
  {"_nexti", &db_nexti, "*"},
};
} // namespace

// The address of a file-local byte, so no other type can share this tag.
PVUserPointer datablock_type_tag() { return PVUserPointer(&TYPE_TAG_STORAGE); }

DataBlock *datablock_at(HPIVONVM v, PVInteger idx)
{
  BlkHandle *h = handle_at(v, idx);
  if (!h)
  {
    // Sets the VM error and returns null, and the caller must check for it; a view of a removed
    // block also returns null with an error set.
    pv_throwerror(v, "DataBlock expected");
    return nullptr;
  }
  DataBlock *b = checked_block(h);
  if (!b)
    pv_throwerror(v, "DataBlock view of a removed block");
  return b;
}

void push_datablock_param_value(HPIVONVM v, const DataBlock &b, int i)
{
  // Integer points are pushed as float Point2 or Point3 values; any type not listed pushes null.
  switch (b.getParamType(i))
  {
    case TYPE_STRING: pivon_push(v, b.getStrByIndex(i)); return;
    case TYPE_INT: pv_pushinteger(v, b.getIntByIndex(i)); return;
    case TYPE_REAL: pv_pushfloat(v, b.getRealByIndex(i)); return;
    case TYPE_BOOL: pv_pushbool(v, b.getBoolByIndex(i)); return;
    case TYPE_INT64: pv_pushinteger(v, b.getInt64ByIndex(i)); return;
    case TYPE_POINT2: pivon_push(v, b.getPoint2ByIndex(i)); return;
    case TYPE_POINT3: pivon_push(v, b.getPoint3ByIndex(i)); return;
    case TYPE_IPOINT2:
    {
      IPoint2 p = b.getIPoint2ByIndex(i);
      pivon_push(v, Point2{float(p.x), float(p.y)});
      return;
    }
    case TYPE_IPOINT3: pivon_push(v, to_point3(b.getIPoint3ByIndex(i))); return;
    case TYPE_E3DCOLOR:
    {
      // Example: c = 0x80FF0000 gives (1, 0, 0, 128/255 ≈ 0.502). Bits 16–23 go first, then bits
      // 8–15 and 0–7, and bits 24–31 go last.
      uint32_t c = b.getE3dcolorByIndex(i).u;
      pivon_push(v, Color4{float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                           float((c >> 24) & 0xFF) / 255.0f});
      return;
    }
    case TYPE_MATRIX: pivon_push(v, b.getTmByIndex(i)); return;
    default: pv_pushnull(v); return;
  }
}

bool register_datablock_binding()
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  PivonObject cls;
  // Fails without a VM or when the class cannot be registered, and then no member is added.
  if (!register_native_class(v, cls, datablock_type_tag(), CLASS_NAME, nullptr))
    return false;
  if (PivonObject *reg = PivonVM::classRegistry())
    reg->setSlot(datablock_type_tag(), cls);
  PivonObject fn;
  for (const Member &m : MEMBERS)
    CreateFunctionInTable(fn, cls, m.fn, m.name, m.mask);
  // Answers the result of registering datablock_set_root in the root table; rootTable() is
  // non-null here because init sets it together with vm().
  return register_native_function<&set_root_native>(*PivonVM::rootTable(), "datablock_set_root");
}

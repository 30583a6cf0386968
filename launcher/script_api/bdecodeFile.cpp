/*
 * Reads a bencoded file on a worker thread and hands its contents to a script closure as a table.
 * bdecodeFile refuses paths outside the launcher's folders, keeps a heap copy of the closure and
 * starts a BdecodeThread, which parses the file and posts a ScriptCbOwnerBdecode holding the
 * reader, or null when the file is missing or unreadable. Its invoke turns the root dictionary
 * into a table and calls the closure with it, so a failed read or a refused path still calls back,
 * with an empty table.
 */
#include "launcher/script_api/workerRoutines.h"

#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyFileSystem.h"

#include <cstring>
#include <optional>

namespace
{
PivonObject make_string(const VyParserVal::Bytes &bytes)
{
  PivonObject s;
  HPIVONVM v = PivonVM::vm();
  // With no VM an empty object is returned.
  if (!v)
    return s;
  pv_pushstring(v, reinterpret_cast<const char *>(bytes.data()), PVInteger(bytes.size()));
  // The object takes the pushed string from the stack top; the pop then leaves the stack as it
  // was.
  s.attachToStackValue(-1);
  pv_pop(v, 1);
  return s;
}

std::optional<PivonObject> convert(const VyParserVal &val)
{
  if (val.isInt())
  {
    PivonObject o;
    o.assignInteger(val.getInt());
    return o;
  }
  if (val.isString())
  {
    const VyParserVal::Bytes &bytes = val.getBytes();
    // A text without NUL bytes becomes a string; one with a NUL is copied into a blob slot "b" of
    // a holder table, and that slot's value is returned.
    if (std::memchr(bytes.data(), 0, bytes.size()) == nullptr)
      return make_string(bytes);
    PivonObject holder = PivonVM::newTable();
    PVUserPointer data = nullptr;
    // When the blob cannot be made the value is dropped, and the caller skips its key or array
    // slot.
    if (!holder.newBlobSlot("b", PVInteger(bytes.size())) || !holder.blobSlot("b", &data))
      return std::nullopt;
    if (!bytes.empty())
      std::memcpy(data, bytes.data(), bytes.size());
    return holder.slotValue("b");
  }
  if (val.isArray())
  {
    const VyParserVal::Array &items = val.getArray();
    PivonObject arr = PivonVM::newArray(PVInteger(items.size()));
    // An item that does not convert leaves its slot unset, while the array keeps the full item
    // count.
    for (size_t i = 0; i < items.size(); i++)
      if (std::optional<PivonObject> item = convert(items[i]))
        arr.setSlot(PVInteger(i), *item);
    return arr;
  }
  if (val.isDict())
    return bdecode_to_table(val);
  // Any other kind gives no value, so its dictionary key or array slot is skipped.
  return std::nullopt;
}

class BdecodeThread : public VyBetterThread
{
public:
  BdecodeThread(PivonObject *closure, const VyPath &path) : VyBetterThread("Bdecoder"), closure_(closure), path_(path) {}
  ~BdecodeThread() override
  {
    // The stop is signalled and the wait has no time limit, so run has returned before the closure
    // is freed.
    stopEvent.set();
    waitStopped(uint32_t(-1));
    free_script_object(closure_);
  }

protected:
  void run() override
  {
    // A thread stopped before it runs posts nothing.
    if (stopEvent.isSet())
      return;
    std::unique_ptr<VyBencode> reader;
    if (vy_exists(path_))
    {
      reader = std::make_unique<VyBencode>();
      if (!reader->parseFile(path_))
      {
        debug("Couldn't bdecode %s", path_.c_str());
        reader.reset();
      }
    }
    else
      debug("File %s doesn't exist", path_.c_str());
    // A failed parse still posts, with a null reader; nothing is posted once the thread or the
    // scripts are stopping.
    if (!stopEvent.isSet() && !script_shutdown_event.isSet())
      post_script_callback(new ScriptCbOwnerBdecode(closure_, std::move(reader)));
  }

private:
  PivonObject *closure_;
  VyPath path_;
};
} // namespace

PivonObject bdecode_to_table(const VyParserVal &root)
{
  PivonObject table = PivonVM::newTable();
  // A root that is not a dictionary gives an empty table.
  if (!root.isDict())
    return table;
  for (const auto &member : root.getDict())
    if (std::optional<PivonObject> value = convert(member.second))
    {
      VyParserVal::Bytes key(member.first.begin(), member.first.end());
      table.setSlot(make_string(key), *value);
    }
  return table;
}

void ScriptCbOwnerBdecode::invoke(const PivonObject &closure)
{
  // The reader is released as soon as the table is built.
  PivonObject table = reader ? bdecode_to_table(reader->root) : PivonVM::newTable();
  reader.reset();
  const PivonObject *root = PivonVM::rootTable();
  PivonFunction<> f(root ? *root : PivonObject(), closure);
  f(table);
}

void bdecodeFile(const char *path, PivonObject closure)
{
  // A null or empty path or a null closure returns without any callback.
  if (!path || !*path || closure.isNullValue())
    return;
  VyPath file(path);
  PivonObject *slot = new PivonObject(closure);
  std::string inside = script_folders().resolveInside(file.str());
  // An empty result marks a path outside the launcher's folders; the closure is still called, with
  // an empty table.
  if (inside.empty())
  {
    debug("Path %s is outside the launcher's folders, refused", file.c_str());
    post_script_callback(new ScriptCbOwnerBdecode(slot, nullptr));
    return;
  }
  script_threads.add(new BdecodeThread(slot, VyPath(inside)));
}

#include "prog/gameLibs/pivon/bindPivon/pvJsonBridge.h"

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvApiCall.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
// ---- Memory of the conversion --------------------------------------------------------------
//
// The script asked for the document, so what it costs counts in the VM's memory budget: the
// JSON library's own tree is held in the budget (pv_holdmemory) from before it is built until
// it is gone, and each script value the conversion makes is checked before it is made. Past
// the budget the script gets the error "not enough memory".

[[noreturn]] void refuse() { throw PivonError(PV_MSG_NOT_ENOUGH_MEMORY); }

// What a heap block of n bytes takes: the allocator's 8-byte header, 16-byte rounding and
// 32-byte least block.
constexpr uint64_t heap_block(uint64_t n) { return n + 8 + 15 < 32 ? 32 : (n + 8 + 15) / 16 * 16; }

// The most the JSON library can allocate while it reads the text: one member node of its tree
// per comma and per opening bracket (a node is made before its value is read), a member map per
// opening bracket, a block per string (each key or string value is copied once), a comment
// array and the comment's text per comment, and the reader's passing copies of the text (the
// decoded string, the number text, the collected comments, the error report), bounded by
// twice the text.
uint64_t json_reader_bound(const char *text, size_t len)
{
  uint64_t commas = 0, opens = 0, strings = 0, string_bytes = 0, comments = 0, comment_bytes = 0;
  const char *p = text, *end = text + len;
  while (p < end)
  {
    const char c = *p++;
    if (c == ',')
      ++commas;
    else if (c == '[' || c == '{')
      ++opens;
    else if (c == '"')
    {
      const char *from = p;
      while (p < end && *p != '"')
        p += *p == '\\' ? 2 : 1;
      if (p > end)
        p = end;
      ++strings;
      string_bytes += uint64_t(p - from);
      ++p;
    }
    else if (c == '/' && p < end && (*p == '/' || *p == '*'))
    {
      const char *from = p - 1;
      if (*p++ == '/')
        while (p < end && *p != '\n')
          ++p;
      else
      {
        while (p + 1 < end && !(p[0] == '*' && p[1] == '/'))
          ++p;
        p = p + 1 < end ? p + 2 : end;
      }
      ++comments;
      comment_bytes += uint64_t(p - from);
    }
  }
  using Node = Json::Value::ObjectValues::value_type;
  constexpr uint64_t TREE_NODE = heap_block(sizeof(Node) + 4 * sizeof(void *)); // with its links
  constexpr uint64_t MEMBER_MAP = heap_block(sizeof(Json::Value::ObjectValues));
  constexpr uint64_t COMMENT_ARRAY = heap_block(3 * sizeof(std::string)) + heap_block(0);
  return (commas + opens + 1) * TREE_NODE + opens * MEMBER_MAP + strings * heap_block(5) + string_bytes +
         comments * COMMENT_ARRAY + 2 * comment_bytes + 2 * uint64_t(len);
}

// Holds the reader's bound in the budget for the life of the JSON tree.
struct HeldMemory
{
  HeldMemory(HPIVONVM vm, uint64_t n) : v(vm), bytes(PVInteger(n))
  {
    if (n > uint64_t(INT64_MAX) || pv_holdmemory(v, bytes) < 0)
      refuse();
  }
  ~HeldMemory() { pv_releasememory(v, bytes); }
  HeldMemory(const HeldMemory &) = delete;
  HeldMemory &operator=(const HeldMemory &) = delete;
  HPIVONVM v;
  PVInteger bytes;
};

// The script values the conversion makes: a container object, a string of n bytes.
constexpr uint64_t SCRIPT_CONTAINER_BYTES = 128;
void need(HPIVONVM v, uint64_t bytes)
{
  if (!pv_memoryfits(v, PVInteger(bytes)))
    refuse();
}

// ---- JSON to script ------------------------------------------------------------------------

void push_json_value(HPIVONVM v, const Json::Value &m);

void push_string(HPIVONVM v, const char *s, size_t n)
{
  need(v, SCRIPT_CONTAINER_BYTES + n);
  pv_pushstring(v, s, PVInteger(n));
}

// Pushes a new table with the object's members (raw sets).
void push_json_object(HPIVONVM v, const Json::Value &obj)
{
  need(v, SCRIPT_CONTAINER_BYTES);
  if (pv_newtableex(v, PVInteger(obj.size())) < 0)
    refuse();
  pv_reservestack(v, 4);
  for (auto it = obj.begin(), end = obj.end(); it != end; ++it)
  {
    const char *keyEnd = nullptr;
    const char *key = it.memberName(&keyEnd);
    push_string(v, key, size_t(keyEnd - key));
    push_json_value(v, *it);
    pv_rawset(v, -3);
  }
}

// Pushes a new array with the elements in index order.
void push_json_array(HPIVONVM v, const Json::Value &arr)
{
  Json::ArrayIndex n = arr.size();
  need(v, SCRIPT_CONTAINER_BYTES);
  pv_newarray(v, 0);
  pv_reservestack(v, 4);
  for (Json::ArrayIndex i = 0; i < n; i++)
  {
    push_json_value(v, arr[i]);
    if (pv_arrayappend(v, -2) < 0)
      refuse();
  }
}

void push_json_value(HPIVONVM v, const Json::Value &m)
{
  switch (m.type())
  {
    case Json::objectValue: push_json_object(v, m); return;
    case Json::arrayValue: push_json_array(v, m); return;
    case Json::booleanValue: pv_pushbool(v, m.asBool()); return;
    case Json::intValue: pv_pushinteger(v, PVInteger(m.asInt64())); return;
    // Above the signed range the value wraps.
    case Json::uintValue: pv_pushinteger(v, PVInteger(m.asUInt64())); return;
    case Json::realValue: pv_pushfloat(v, PVFloat(m.asDouble())); return;
    case Json::stringValue:
    {
      const char *b = nullptr, *e = nullptr;
      m.getString(&b, &e);
      push_string(v, b ? b : "", size_t(e - b));
      return;
    }
    case Json::nullValue:
    default: pv_pushnull(v); return;
  }
}

PivonObject take_top(HPIVONVM v)
{
  PivonObject res;
  res.attachToStackValue(-1);
  pv_pop(v, 1);
  return res;
}

// ---- script to JSON ------------------------------------------------------------------------

struct ToJson
{
  // The containers being written, outermost first.
  std::vector<const void *> open;

  Json::Value value(const PivonObject &o)
  {
    switch (o.valueType())
    {
      case OT_NULL: return Json::Value(Json::nullValue);
      case OT_BOOL: return Json::Value(o.asBool());
      case OT_INTEGER: return Json::Value(Json::Int64(o.asInteger()));
      case OT_FLOAT: return Json::Value(double(o.asFloat()));
      case OT_STRING:
      {
        const char *s = o.asString();
        return Json::Value(s, s + o.length());
      }
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE:
      case OT_ARRAY: return container(o);
      case OT_USERPOINTER: return Json::Value("<userpointer>");
      case OT_CLOSURE: return Json::Value("<closure>");
      case OT_NATIVECLOSURE: return Json::Value("<nativeclosure>");
      case OT_GENERATOR: return Json::Value("<generator>");
      case OT_THREAD: return Json::Value("<thread>");
      case OT_FUNCPROTO: return Json::Value("<funcproto>");
      case OT_WEAKREF: return Json::Value("<weakref>");
      case OT_USERDATA: return Json::Value("<userdata>");
      default: return Json::Value("<unsupported type>");
    }
  }

  static std::string member_name(const Json::Value &k)
  {
    switch (k.type())
    {
      case Json::nullValue: return "null";
      case Json::intValue: return std::to_string(k.asInt64());
      case Json::uintValue: return std::to_string(k.asUInt64());
      case Json::realValue:
      case Json::booleanValue: return k.asString();
      case Json::stringValue:
      {
        const char *b = nullptr, *e = nullptr;
        k.getString(&b, &e);
        return std::string(b, e);
      }
      default: return std::string();
    }
  }

  Json::Value container(const PivonObject &o)
  {
    PVObjectType t = o.valueType();
    Json::Value j(t == OT_ARRAY ? Json::arrayValue : t != OT_NULL ? Json::objectValue : Json::nullValue);
    if (t != OT_TABLE && t != OT_ARRAY && t != OT_CLASS)
      return j;
    const void *self = o.handle()._unVal.pRefCounted;
    for (const void *p : open)
      if (p == self)
        throw PivonError("script_value_to_json: a container holds itself");
    if (int(open.size()) >= PIVON_JSON_MAX_DEPTH)
      throw PivonError::format("script_value_to_json: containers nested deeper than %d", PIVON_JSON_MAX_DEPTH);
    open.push_back(self);
    if (o.beginIteration())
    {
      PivonObject key, val;
      while (o.nextIteration(key, val))
      {
        if (t == OT_ARRAY)
          j.append(value(val));
        else
        {
          std::string name = member_name(value(key));
          j[name] = value(val);
        }
      }
      o.endIteration();
    }
    open.pop_back();
    return j;
  }
};

// Runs a script-to-JSON walk; a PivonError leaves the VM stack as it was before the walk.
template <class F>
auto guarded_walk(F &&f)
{
  HPIVONVM v = PivonVM::vm();
  PVInteger top = v ? pv_gettop(v) : 0;
  try
  {
    return f();
  }
  catch (...)
  {
    if (v && PivonVM::vm() == v)
      pv_settop(v, top);
    throw;
  }
}
} // namespace

PivonObject parse_json_to_script(const char *text) { return parse_json_to_script(text, text ? strlen(text) : 0); }

PivonObject parse_json_to_script(const char *text, size_t len)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return PivonObject();
  if (!text)
    len = 0;
  // Declared before the tree, so that the tree is gone when the budget lets go of it.
  HeldMemory held(v, json_reader_bound(text, len));
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["stackLimit"] = PIVON_JSON_MAX_DEPTH;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool ok = false;
  const char *b = text ? text : "";
  try
  {
    ok = reader->parse(b, b + (text ? len : 0), &root, &errors);
  }
  catch (const std::exception &e)
  {
    // The reader throws when the nesting limit is passed.
    ok = false;
    errors = e.what();
  }
  if (!ok)
  {
    log_printf(LOGLEVEL_WARN, "failed to parse json: %s\n%.*s", errors.c_str(), int(text ? len : 0), b);
    return PivonVM::newTable();
  }
  if (!root.isObject() && !root.isArray() && !root.isNull())
    return PivonVM::newTable();
  return json_object_to_script_table(root);
}

PivonObject json_object_to_script_table(const Json::Value &value)
{
  HPIVONVM v = PivonVM::vm();
  if (!v || value.isNull())
    return PivonObject();
  if (!value.isObject() && !value.isArray())
    return PivonVM::newTable();
  return guarded_walk([&] {
    pv_reservestack(v, 4);
    push_json_value(v, value);
    return take_top(v);
  });
}

PivonObject json_array_to_script_array(const Json::Value &value)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return PivonObject();
  if (!value.isArray())
    return PivonVM::newArray(0);
  return guarded_walk([&] {
    pv_reservestack(v, 4);
    push_json_value(v, value);
    return take_top(v);
  });
}

Json::Value script_container_to_json(const PivonObject &value)
{
  return guarded_walk([&] { return ToJson().container(value); });
}

Json::Value script_value_to_json_value(const PivonObject &value)
{
  return guarded_walk([&] { return ToJson().value(value); });
}

PivonObject script_value_to_json(const PivonObject &value, bool styled)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return PivonObject();
  Json::Value j = script_container_to_json(value);
  std::string text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (styled)
    text = Json::StyledWriter().write(j);
  else
    text = Json::FastWriter().write(j);
#pragma GCC diagnostic pop
  pv_pushstring(v, text.data(), PVInteger(text.size()));
  return take_top(v);
}

/*
 * Implements VyParserVal handles and the heap nodes behind them. A handle's bits are zero, a
 * pointer to a heap Value the handle owns, or a document node pointer tagged kCounted (holding a
 * reference to the document) or kBorrowed (holding nothing, living inside that document). setBits
 * and drop are the path through which bits change and the old owner is released. assign chooses
 * between borrowing, counting and copying. Heap strings, dictionaries and arrays keep their
 * storage behind shared pointers, so assigning shares the storage. The typed setters change a node
 * in place when the handle owns one of the right kind and otherwise replace it. Reads go through
 * value(), where an empty handle reads null_node.
 */
#include "vyplex/base/vyParserVal.h"

#include "vyplex/base/vyParserDoc.h"

#include "vyplex/base/vyNarrowFloat.h"
#include "vyplex/base/vyParserScalars.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
// The node that answers every read of an empty handle. Constant-initialised, so it
// is usable before any static constructor runs.
constinit const VyParserVal::Value null_node;

// Function-local statics, built on first use, so callers can return references to them.
const VyParserVal::Bytes &static_empty_bytes()
{
  static const VyParserVal::Bytes empty;
  return empty;
}

const VyParserVal::Dict &static_empty_dict()
{
  static const VyParserVal::Dict empty;
  return empty;
}

const VyParserVal::Array &static_empty_array()
{
  static const VyParserVal::Array empty;
  return empty;
}

const VyParserVal &static_empty_handle()
{
  static const VyParserVal empty;
  return empty;
}

// atoll over a byte vector that need not be NUL-terminated: white space, an optional
// sign, then digits; stops at the first other byte (an embedded NUL included) and
// saturates at the 64-bit limits.
int64_t bytes_to_int(const VyParserVal::Bytes &b)
{
  size_t i = 0, n = b.size();
  // Each byte is an unsigned char, so isspace gets a valid argument even for bytes above 127.
  while (i < n && std::isspace(b[i]))
    ++i;
  bool neg = false;
  if (i < n && (b[i] == '+' || b[i] == '-'))
    neg = b[i++] == '-';
  // Same saturation rule as the document's view_to_int. "  42abc" reads 42; "-9223372036854775808"
  // reads INT64_MIN; "99999999999999999999" reads INT64_MAX.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t mag = 0;
  for (; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
  {
    unsigned d = b[i] - '0';
    if (mag > (limit - d) / 10)
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    mag = mag * 10 + d;
  }
  return neg ? int64_t(0 - mag) : int64_t(mag);
}
} // namespace

// ---- node base -------------------------------------------------------------------

const VyParserVal::Bytes &VyParserVal::Value::getBytes() const { return static_empty_bytes(); }
// Defaults for nodes that are not dictionaries or arrays: empty containers and an empty handle,
// all static, so references outlive the call.
const VyParserVal::Dict &VyParserVal::Value::emptyDict() const { return static_empty_dict(); }
const VyParserVal::Array &VyParserVal::Value::getArray() const { return static_empty_array(); }
const VyParserVal &VyParserVal::Value::get(std::string_view) const { return static_empty_handle(); }

VyParserVal &VyParserVal::Value::at(std::string_view)
{
  // A per-thread scratch handle, emptied on every call, so that whatever a caller
  // writes into it is neither seen by the next reader nor shared between threads.
  thread_local VyParserVal scratch;
  scratch.reset();
  return scratch;
}

// ---- scalar nodes ----------------------------------------------------------------

std::string VyParserVal::ValueI::toString() const { return vy_parser_int_text(val); }

// Only a node of the same kind is taken in place. false tells VyParserVal::assign to make a fresh
// node instead.
bool VyParserVal::ValueI::assign(const Value *other)
{
  if (!other || !other->isInt())
    return false;
  val = other->getInt();
  return true;
}

int64_t VyParserVal::ValueF::getInt() const { return vy_parser_float_int(val); }

std::string VyParserVal::ValueF::toString() const { return vy_parser_float_text(val); }

bool VyParserVal::ValueF::assign(const Value *other)
{
  if (!other || !other->isFloat())
    return false;
  val = other->getFloat();
  return true;
}

bool VyParserVal::ValueB::assign(const Value *other)
{
  if (!other || !other->isBool())
    return false;
  // Stored as 1 or 0 whatever the source held.
  val = other->getBool() ? 1 : 0;
  return true;
}

// ---- string node -----------------------------------------------------------------

VyParserVal::ValueS::ValueS(SharedBytes storage) : bytes(storage ? std::move(storage) : std::make_shared<Bytes>()) {}

// Reads the leading integer; non-numeric text gives 0.
int64_t VyParserVal::ValueS::getInt() const { return bytes_to_int(*bytes); }

float VyParserVal::ValueS::getFloat() const
{
  if (bytes->empty())
    return 0.0f;
  // atof reads up to the first NUL; the copy provides the terminator.
  std::string text(bytes->begin(), bytes->end());
  return vy_narrow_to_float(std::strtod(text.c_str(), nullptr));
}

std::string VyParserVal::ValueS::toString() const { return std::string(bytes->begin(), bytes->end()); }

// Shares the other node's byte vector, so a later setString through either handle is seen by both.
bool VyParserVal::ValueS::assign(const Value *other)
{
  if (!other || !other->isString())
    return false;
  // Self-assignment keeps the current pointer instead of reassigning it to itself.
  if (other != this)
    bytes = static_cast<const ValueS *>(other)->bytes;
  return true;
}

void VyParserVal::ValueS::setString(std::string_view s) { bytes->assign(s.begin(), s.end()); }
void VyParserVal::ValueS::setBytes(const Bytes &b)
{
  // Same aliasing rule as the document string: setBytes(getBytes()) must not assign a vector from
  // itself.
  if (&b != bytes.get())
    bytes->assign(b.begin(), b.end());
}
void VyParserVal::ValueS::setChars(const char *data, size_t length)
{
  const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
  bytes->assign(p, p + length);
}
// A null storage becomes a fresh empty vector, so bytes is never null.
void VyParserVal::ValueS::shareString(SharedBytes storage) { bytes = storage ? std::move(storage) : std::make_shared<Bytes>(); }

// ---- dictionary node -------------------------------------------------------------

VyParserVal::ValueD::ValueD(SharedDict storage) : dict(storage ? std::move(storage) : std::make_shared<Dict>()) {}

bool VyParserVal::ValueD::hasKey(std::string_view key) const { return dict->find(key) != dict->end(); }

const VyParserVal &VyParserVal::ValueD::get(std::string_view key) const
{
  auto it = dict->find(key);
  return it != dict->end() ? it->second : static_empty_handle();
}

void VyParserVal::ValueD::erase(std::string_view key)
{
  auto it = dict->find(key);
  if (it != dict->end())
    dict->erase(it);
}

// lower_bound both finds the key and gives the insertion hint. A missing key is added with an
// empty handle, and the member is returned for writing.
VyParserVal &VyParserVal::ValueD::at(std::string_view key)
{
  auto it = dict->lower_bound(key);
  if (it == dict->end() || it->first != key)
    it = dict->emplace_hint(it, std::string(key), VyParserVal());
  return it->second;
}

bool VyParserVal::ValueD::assign(const Value *other)
{
  if (!other || !other->isDict())
    return false;
  // Shares the map with the source node, as strings share their bytes.
  if (other != this)
    dict = static_cast<const ValueD *>(other)->dict;
  return true;
}

// A copy in fresh storage, so other nodes that shared the old map are not changed.
void VyParserVal::ValueD::setDict(const Dict &d) { dict = std::make_shared<Dict>(d); }
void VyParserVal::ValueD::shareDict(SharedDict storage) { dict = storage ? std::move(storage) : std::make_shared<Dict>(); }

// ---- array node ------------------------------------------------------------------

VyParserVal::ValueA::ValueA(SharedArray storage) : array(storage ? std::move(storage) : std::make_shared<Array>()) {}

// Same sharing rule as the string and dictionary nodes.
bool VyParserVal::ValueA::assign(const Value *other)
{
  if (!other || !other->isArray())
    return false;
  if (other != this)
    array = static_cast<const ValueA *>(other)->array;
  return true;
}

// A fresh copy, detaching from any sharers.
void VyParserVal::ValueA::setArray(const Array &a) { array = std::make_shared<Array>(a); }
void VyParserVal::ValueA::shareArray(SharedArray storage) { array = storage ? std::move(storage) : std::make_shared<Array>(); }

// ---- handle ----------------------------------------------------------------------

namespace
{
// Clears the two tag bits. Nodes are placed at 8-byte multiples, so their low bits are free.
const VyParserDoc::Node *doc_node(uintptr_t bits)
{
  return reinterpret_cast<const VyParserDoc::Node *>(bits & ~uintptr_t(3));
}
} // namespace

// A counted handle gives back its document reference, which may delete the document. A borrowed
// one holds nothing. Otherwise the bits are a heap node owned by the handle; zero deletes null, a
// no-op.
void VyParserVal::drop(uintptr_t bits) noexcept
{
  if (bits & kCounted)
    doc_node(bits)->doc->release();
  else if (!(bits & kBorrowed))
    delete reinterpret_cast<Value *>(bits);
}

void VyParserVal::setBits(uintptr_t fresh) noexcept
{
  // The new bits are stored before the old owner is dropped, so the drop never reaches a handle
  // still naming it.
  uintptr_t old = bits;
  bits = fresh;
  // A member of a document that stops borrowing stays known as part of it.
  if ((old & kBorrowed) && !(fresh & kBorrowed))
  {
    // markInside may throw while allocating. This function is noexcept, so the failure is
    // swallowed and the member just stays unmarked.
    try
    {
      doc_node(old)->doc->markInside(this);
    }
    catch (...)
    {
    }
  }
  drop(old);
}

void VyParserVal::adoptBorrowed(const VyParserVal &from) noexcept
{
  // A handle moved out of a document's member or item array: it now needs a reference,
  // and the emptied member stays known as part of the document.
  const VyParserDoc::Node *n = doc_node(bits);
  // The handle keeps the node pointer but swaps the borrow tag for kCounted, backed by the added
  // reference.
  n->doc->addRef();
  bits = (bits & ~kOwnerBits) | kCounted;
  try
  {
    n->doc->markInside(&from);
  }
  catch (...)
  {
  }
}

VyParserVal &VyParserVal::operator=(VyParserVal &&other) noexcept
{
  if (this != &other)
  {
    // A borrowed source cannot give its bits away: outside the document they would carry no
    // reference. assign borrows or counts as the destination requires, then the source is emptied.
    if (other.bits & kBorrowed)
    {
      assign(other);
      other.reset();
      return *this;
    }
    // Any other source is stolen as is and left empty.
    uintptr_t moved = other.bits;
    other.bits = 0;
    setBits(moved);
  }
  return *this;
}

// Releases whatever the bits own: a document reference or a heap node.
VyParserVal::~VyParserVal() { drop(bits); }

void VyParserVal::replace(Value *fresh) noexcept
{
  // The old node may own the storage that holds this very handle (a dictionary
  // member assigned its parent); it goes only after the handle is updated.
  setBits(reinterpret_cast<uintptr_t>(fresh));
}

// Empties the handle. A borrowed member that is reset stays marked as part of its document through
// setBits.
void VyParserVal::reset() { replace(nullptr); }

void VyParserVal::assign(const VyParserVal &other)
{
  if (this == &other)
    return;
  if (other.inDocument())
  {
    const VyParserDoc::Node *n = doc_node(other.bits);
    VyParserDoc *doc = n->doc;
    // Inside its own document a handle borrows (a reference there would keep the
    // document alive for ever); everywhere else it counts.
    if (((bits & kBorrowed) && doc_node(bits)->doc == doc) || doc->holds(this))
      setBits(VyParserDoc::borrowBits(n));
    else
    {
      doc->addRef();
      setBits(reinterpret_cast<uintptr_t>(n) | kCounted);
    }
    return;
  }
  const Value *src = other.ptr();
  if (!src)
  {
    reset();
    return;
  }
  // A heap node of the same kind takes the value in place, keeping the node and sharing the
  // source's storage.
  if (Value *mine = ownNode(); mine && mine->assign(src))
    return;
  // A source of none of these kinds leaves fresh null, and the handle ends up empty.
  Value *fresh = nullptr;
  if (src->isBool())
    fresh = new ValueB(src->getBool());
  else if (src->isInt())
    fresh = new ValueI(src->getInt());
  else if (src->isFloat())
    fresh = new ValueF(src->getFloat());
  else if (src->isString())
    fresh = new ValueS(static_cast<const ValueS *>(src)->storage());
  else if (src->isDict())
    fresh = new ValueD(static_cast<const ValueD *>(src)->storage());
  else if (src->isArray())
    fresh = new ValueA(static_cast<const ValueA *>(src)->storage());
  replace(fresh);
}

// Scalars of a document are shared by every handle to them, so setting one gives the
// handle a heap node of its own; a heap node of the same kind changes in place.
void VyParserVal::setInt(int64_t v)
{
  // Only an owned heap node of the same kind changes in place. A document node is never written,
  // so other handles to it keep the parsed value.
  if (Value *mine = ownNode(); mine && mine->isInt())
    mine->setInt(v);
  else
    replace(new ValueI(v));
}

void VyParserVal::setFloat(float v)
{
  if (Value *mine = ownNode(); mine && mine->isFloat())
    mine->setFloat(v);
  else
    replace(new ValueF(v));
}

void VyParserVal::setBool(bool v)
{
  if (Value *mine = ownNode(); mine && mine->isBool())
    mine->setBool(v);
  else
    replace(new ValueB(v));
}

// Strings change their shared bytes in place, in a document too.
void VyParserVal::setString(std::string_view s)
{
  // ptr rather than ownNode, so a document string changes its kept vector, and a heap string
  // shared through assign changes for every sharer.
  if (Value *n = ptr(); n && n->isString())
    n->setString(s);
  else
    replace(new ValueS(std::make_shared<Bytes>(s.begin(), s.end())));
}

void VyParserVal::setBytes(const Bytes &bytes)
{
  if (Value *n = ptr(); n && n->isString())
    n->setBytes(bytes);
  else
    replace(new ValueS(std::make_shared<Bytes>(bytes)));
}

void VyParserVal::setBytes(const uint8_t *begin, const uint8_t *end)
{
  // The range is handed on as a pointer and a length.
  setChars(reinterpret_cast<const char *>(begin), size_t(end - begin));
}

void VyParserVal::setChars(const char *data, size_t length)
{
  if (Value *n = ptr(); n && n->isString())
    n->setChars(data, length);
  else
  {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
    replace(new ValueS(std::make_shared<Bytes>(p, p + length)));
  }
}

void VyParserVal::shareString(SharedBytes storage)
{
  // A null storage becomes an empty vector in the node constructor and in ValueS::shareString
  // alike.
  if (Value *mine = ownNode(); mine && mine->isString())
    mine->shareString(std::move(storage));
  else
    replace(new ValueS(std::move(storage)));
}

void VyParserVal::setDict(const Dict &dict)
{
  if (Value *mine = ownNode(); mine && mine->isDict())
    mine->setDict(dict);
  else
    replace(new ValueD(std::make_shared<Dict>(dict)));
}

void VyParserVal::shareDict(SharedDict storage)
{
  if (Value *mine = ownNode(); mine && mine->isDict())
    mine->shareDict(std::move(storage));
  else
    replace(new ValueD(std::move(storage)));
}

void VyParserVal::setArray(const Array &array)
{
  if (Value *mine = ownNode(); mine && mine->isArray())
    mine->setArray(array);
  else
    replace(new ValueA(std::make_shared<Array>(array)));
}

void VyParserVal::shareArray(SharedArray storage)
{
  if (Value *mine = ownNode(); mine && mine->isArray())
    mine->shareArray(std::move(storage));
  else
    replace(new ValueA(std::move(storage)));
}

VyParserVal &VyParserVal::at(std::string_view key)
{
  // A handle that is not a dictionary is replaced by an empty one, losing its old value, so at on
  // an integer handle makes it a dictionary.
  if (!ptr() || !ptr()->isDict())
    replace(new ValueD(std::make_shared<Dict>()));
  // Dispatches to the document dictionary or the heap one, and both add the key when it is
  // missing.
  return ptr()->at(key);
}

void VyParserVal::erase(std::string_view key)
{
  // An empty handle has nothing to erase from.
  if (Value *n = ptr())
    n->erase(key);
}

// An empty handle reads null_node, so every getter below answers with the base defaults: empty
// containers and the empty handle.
const VyParserVal::Value &VyParserVal::value() const noexcept { return bits ? *ptr() : null_node; }
bool VyParserVal::isInt() const { return value().isInt(); }
bool VyParserVal::isFloat() const { return value().isFloat(); }
bool VyParserVal::isBool() const { return value().isBool(); }
bool VyParserVal::isString() const { return value().isString(); }
bool VyParserVal::isDict() const { return value().isDict(); }
bool VyParserVal::isDictAlt() const { return value().isDictAlt(); }
bool VyParserVal::isArray() const { return value().isArray(); }
bool VyParserVal::isArrayAlt() const { return value().isArrayAlt(); }
bool VyParserVal::isNull() const { return value().isNull(); }
int64_t VyParserVal::getInt() const { return value().getInt(); }
float VyParserVal::getFloat() const { return value().getFloat(); }
bool VyParserVal::getBool() const { return value().getBool(); }
std::string VyParserVal::toString() const { return value().toString(); }
const VyParserVal::Bytes &VyParserVal::getBytes() const { return value().getBytes(); }
const VyParserVal::Dict &VyParserVal::emptyDict() const { return value().emptyDict(); }
const VyParserVal::Dict &VyParserVal::getDict() const { return value().getDict(); }
const VyParserVal::Array &VyParserVal::getArray() const { return value().getArray(); }
const VyParserVal::Array &VyParserVal::getArrayAlt() const { return value().getArrayAlt(); }
bool VyParserVal::hasKey(std::string_view key) const { return value().hasKey(key); }
const VyParserVal &VyParserVal::get(std::string_view key) const { return value().get(key); }

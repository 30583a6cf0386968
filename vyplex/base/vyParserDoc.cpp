/*
 * Holds the storage of one parsed tree and the containers its nodes build on first use. The
 * readers call reserveFor, then make, makeSlots and reserveString; these bump-allocate from the
 * current block and fall into allocateSlow, addSlotBlock or reserveStringSlow when it is full. The
 * dictionary, array and string containers built later are recorded under keptLock in kept and
 * strings, and so are handles added to kept dictionaries, in inside. holds uses slot address
 * ranges and inside to decide that a handle lives in this document and must borrow. The destructor
 * frees the kept containers first and the raw blocks last.
 */
#include "vyplex/base/vyParserDoc.h"

#include "vyplex/base/vyNarrowFloat.h"
#include "vyplex/base/vyParserScalars.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// The smaller of max_align_t's alignment and 16; round_up relies on it being a power of two, which
// alignof always gives.
constexpr size_t kAlign = alignof(std::max_align_t) < 16 ? alignof(std::max_align_t) : 16;
// Cap on node block growth: sizes double from nextBlock up to 1 MiB and stay there.
constexpr size_t kMaxBlock = size_t(1) << 20;

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// Throws rather than returning null, so each caller that must record the block frees it itself if
// the record fails.
char *new_block(size_t size)
{
  void *p = std::malloc(size);
  if (!p)
    throw std::bad_alloc();
  return static_cast<char *>(p);
}

// atoll over bytes that need not be NUL-terminated (as heap strings read).
int64_t view_to_int(std::string_view b)
{
  size_t i = 0, n = b.size();
  // Skips the same bytes as isspace in the C locale (space and \t through \r) without depending on
  // the current locale.
  while (i < n && (b[i] == ' ' || (b[i] >= '\t' && b[i] <= '\r')))
    ++i;
  bool neg = false;
  if (i < n && (b[i] == '+' || b[i] == '-'))
    neg = b[i++] == '-';
  // The negative side may reach one more, 9223372036854775808, so "-9223372036854775808" yields
  // INT64_MIN exactly instead of saturating.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t mag = 0;
  for (; i < n && b[i] >= '0' && b[i] <= '9'; ++i)
  {
    unsigned d = unsigned(b[i] - '0');
    // Tests mag * 10 + d > limit without overflowing. For "9223372036854775808", at the last digit
    // mag is 922337203685477580 and (limit - 8) / 10 is 922337203685477579, so the result
    // saturates to INT64_MAX.
    if (mag > (limit - d) / 10)
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    mag = mag * 10 + d;
  }
  // The unsigned negation wraps, so a magnitude of 2^63 converts to INT64_MIN.
  return neg ? int64_t(0 - mag) : int64_t(mag);
}

// What get returns for a missing key; it is a static, so the reference stays valid after the call.
const VyParserVal &empty_handle()
{
  static const VyParserVal empty;
  return empty;
}
} // namespace

// ---- document --------------------------------------------------------------------

VyParserDoc::~VyParserDoc()
{
  // Kept containers go first, while the node blocks that hold the nodes and their virtual freeKept
  // still exist.
  for (Node *n : kept)
    n->freeKept();
  for (auto &entry : strings)
    delete entry.second;
  // Member and item handles that callers replaced own heap nodes or references.
  for (const Block &b : slotBlocks)
  {
    // Slots were constructed with placement new in raw blocks, so destructors run by hand, walking
    // only the used bytes.
    VyParserVal *slots = reinterpret_cast<VyParserVal *>(b.data);
    for (size_t i = 0, n = b.used / sizeof(VyParserVal); i < n; ++i)
      if (!(slots[i].bits & VyParserVal::kBorrowed))
        slots[i].~VyParserVal();
  }
  // Blocks are freed only after every slot destructor has run, since a dropped handle may read
  // another slot's node.
  for (const Block &b : slotBlocks)
    std::free(b.data);
  // Node destructors never run; nodes own nothing beyond what freeKept released.
  for (const Block &b : nodeBlocks)
    std::free(b.data);
  // free accepts null, which covers a document whose text was never retained.
  std::free(text);
  for (uint8_t *c : chunks)
    std::free(c);
}

uint8_t *VyParserDoc::reserveStringSlow(size_t maxLength, uint32_t &offset)
{
  // An offset keeps the chunk index in its upper 16 bits, so at most 65536 chunks can be
  // addressed.
  if (chunks.size() >= 0x10000)
    return nullptr;
  // A string longer than half a chunk gets one of its own; the others share.
  const bool own = maxLength > kChunk / 2;
  // Only the first shared chunk may be smaller, sized by reserveFor: for a 300-byte input it is
  // 300 bytes, and later shared chunks are kChunk.
  const size_t shared = chunks.empty() && maxLength <= firstChunk ? firstChunk : kChunk;
  uint8_t *c = reinterpret_cast<uint8_t *>(new_block(own ? maxLength : shared));
  try
  {
    chunks.push_back(c);
  }
  catch (...)
  {
    std::free(c);
    throw;
  }
  // The string starts at position 0 of the new chunk.
  offset = uint32_t((chunks.size() - 1) << 16);
  // An own chunk never becomes the current one, so later short strings keep filling the shared
  // chunk that is already open.
  if (!own)
  {
    chunkIndex = uint32_t(chunks.size() - 1);
    chunkBase = c;
    chunkCursor = c;
    chunkEnd = c + shared;
  }
  return c;
}

// For a 1000-byte input, 3000 rounds up to 3008 and is raised to 4096; for 100000 bytes, 300000 is
// cut to 65536. firstChunk is 1000 and 65536 respectively, and never below 64.
void VyParserDoc::reserveFor(size_t inputSize)
{
  // A short first block for small answers; blocks double up to kMaxBlock, so a large
  // input takes a few dozen.
  nextBlock = std::clamp(round_up(inputSize * 3), size_t(4096), size_t(64) << 10);
  // The strings of a short answer fit in a chunk of its size.
  firstChunk = std::clamp(inputSize, size_t(64), kChunk);
}

void *VyParserDoc::allocateSlow(size_t size)
{
  // A request larger than the next block size, such as a long key array, gets a block exactly its
  // size.
  size_t blockSize = std::max(nextBlock, size);
  char *data = new_block(blockSize);
  try
  {
    // used records only the first allocation and is not updated afterwards.
    nodeBlocks.push_back({data, size, blockSize});
  }
  catch (...)
  {
    std::free(data);
    throw;
  }
  nextBlock = std::min(nextBlock * 2, kMaxBlock);
  // Whatever was left in the previous block is abandoned; allocation continues after the request
  // in the new block.
  nodeCursor = nodeBlocks.back().data + size;
  nodeEnd = nodeBlocks.back().data + blockSize;
  return nodeBlocks.back().data;
}

void VyParserDoc::addSlotBlock(size_t size)
{
  // Slot blocks are a quarter of the current node block size, at least 1024 bytes, or the request
  // if larger. With nextBlock at 65536 this gives 16384.
  size_t blockSize = std::max(std::max(nextBlock / 4, size_t(1024)), size);
  char *data = new_block(blockSize);
  try
  {
    slotBlocks.push_back({data, 0, blockSize});
  }
  catch (...)
  {
    std::free(data);
    throw;
  }
}

// Only slots handed out by makeSlots lie within used bytes. The scan is linear in the number of
// slot blocks.
bool VyParserDoc::ownsSlot(const VyParserVal *slot) const noexcept
{
  const char *p = reinterpret_cast<const char *>(slot);
  for (const Block &b : slotBlocks)
    if (p >= b.data && p < b.data + b.used)
      return true;
  return false;
}

bool VyParserDoc::retainText(const uint8_t *data, size_t size)
{
  // An empty input still gets a one-byte buffer, so text is non-null after success. Failure is
  // reported by return value, not by an exception.
  text = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!text)
    return false;
  if (size)
    std::memcpy(text, data, size);
  textSize = size;
  return true;
}

void VyParserDoc::handOut(Node *root, VyParserVal &out) noexcept
{
  VyParserVal fresh;
  // No addRef: the reference the document was created with moves into out. Move-assigning drops
  // whatever out held before.
  fresh.bits = reinterpret_cast<uintptr_t>(root) | VyParserVal::kCounted;
  out = std::move(fresh);
}

bool VyParserDoc::holds(const VyParserVal *h) const
{
  if (ownsSlot(h))
    return true;
  // The acquire pairs with the release in markInside, so a document that never had a handle marked
  // skips the lock.
  if (!anyInside.load(std::memory_order_acquire))
    return false;
  std::lock_guard<std::mutex> lock(keptLock);
  return inside.count(h) != 0;
}

void VyParserDoc::markInside(const VyParserVal *h)
{
  // Slot addresses are recognised by range already; only handles elsewhere, such as kept
  // dictionary members, go into the set.
  if (ownsSlot(h))
    return;
  std::lock_guard<std::mutex> lock(keptLock);
  inside.insert(h);
  anyInside.store(true, std::memory_order_release);
}

void VyParserDoc::unmarkInside(const VyParserVal *h)
{
  std::lock_guard<std::mutex> lock(keptLock);
  inside.erase(h);
}

void VyParserDoc::keep(Node *n)
{
  // Locked because dict and getArray may build containers on several threads at once.
  std::lock_guard<std::mutex> lock(keptLock);
  kept.push_back(n);
}

void VyParserDoc::borrowInto(VyParserVal &dst, const VyParserVal &src) const
{
  // A borrowed handle is always part of its own document: no need to look at the node.
  if (src.bits & VyParserVal::kBorrowed)
  {
    VyParserVal::drop(dst.bits);
    dst.bits = src.bits;
    return;
  }
  // A counted handle to this same document is turned into a borrow, so the document does not keep
  // a reference to itself.
  const Node *n = nodeOf(src);
  if (n && n->doc == this)
  {
    VyParserVal::drop(dst.bits);
    dst.bits = borrowBits(n);
  }
  else
    dst = src;
}

// ---- scalar nodes ----------------------------------------------------------------

std::string VyParserDoc::IntNode::toString() const { return vy_parser_int_text(val); }

// Saturating truncation shared with heap floats, so both trees answer alike.
int64_t VyParserDoc::FloatNode::getInt() const { return vy_parser_float_int(val); }

std::string VyParserDoc::FloatNode::toString() const { return vy_parser_float_text(val); }

// ---- strings ---------------------------------------------------------------------

int64_t VyParserDoc::StringNode::getInt() const { return view_to_int(view()); }

float VyParserDoc::StringNode::getFloat() const
{
  // An empty string reads as 0. Otherwise strtod takes the longest leading number and ignores the
  // rest, and the double is narrowed.
  std::string_view v = view();
  if (v.empty())
    return 0.0f;
  std::string copy(v); // strtod needs the terminator
  return vy_narrow_to_float(std::strtod(copy.c_str(), nullptr));
}

std::string VyParserDoc::StringNode::toString() const { return std::string(view()); }

VyParserVal::Bytes &VyParserDoc::StringNode::bytes() const
{
  // The lock covers both the lookup and the creation, so concurrent callers get one vector. The
  // reference stays valid until the document is destroyed.
  std::lock_guard<std::mutex> lock(doc->keptLock);
  VyParserVal::Bytes *&b = doc->strings[this];
  if (!b)
  {
    const uint8_t *p = doc->textAt(offset);
    b = new VyParserVal::Bytes(p, p + length);
    // Set only after the vector exists, so view switches to it and then reflects later writes.
    owned.store(1, std::memory_order_release);
  }
  return *b;
}

// Writes into the kept vector; the text in the document is never changed.
void VyParserDoc::StringNode::setString(std::string_view s) { bytes().assign(s.begin(), s.end()); }

void VyParserDoc::StringNode::setBytes(const VyParserVal::Bytes &b)
{
  VyParserVal::Bytes &mine = bytes();
  // setBytes(getBytes()) passes this same vector, and assigning a vector from its own range is not
  // allowed.
  if (&b != &mine)
    mine.assign(b.begin(), b.end());
}

void VyParserDoc::StringNode::setChars(const char *data, size_t len)
{
  const uint8_t *p = reinterpret_cast<const uint8_t *>(data);
  bytes().assign(p, p + len);
}


// ---- dictionaries ----------------------------------------------------------------

uint32_t VyParserDoc::DictNode::find(std::string_view key) const noexcept
{
  // Keys are sorted by unsigned bytes, as std::string orders them.
  uint32_t lo = 0, hi = count;
  // Binary search. With keys a, c, e and key d, mid 1 (c) moves lo to 2, mid 2 (e) moves hi to 2,
  // and the loop ends returning count, 3.
  while (lo < hi)
  {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = keyAt(mid).compare(key);
    if (c == 0)
      return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return count;
}

VyParserVal::Dict &VyParserDoc::DictNode::dict() const
{
  VyParserVal::Dict *d = made.load(std::memory_order_acquire);
  if (d)
    return *d;
  auto *fresh = new VyParserVal::Dict;
  // Keys are already sorted, so each hinted insert at the end costs amortised constant time.
  // Members borrow the same nodes as the slots.
  for (uint32_t i = 0; i < count; ++i)
    doc->borrowInto(fresh->emplace_hint(fresh->end(), std::string(keyAt(i)), VyParserVal())->second, slots[i]);
  // Two threads may build at once. The loser deletes its copy and returns the winner's, which the
  // failed exchange loaded into d. Only the winner registers with keep, so freeKept deletes it
  // once.
  if (made.compare_exchange_strong(d, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
  {
    doc->keep(const_cast<DictNode *>(this));
    return *fresh;
  }
  delete fresh;
  return *d;
}

bool VyParserDoc::DictNode::hasKey(std::string_view key) const
{
  // Once the kept dictionary exists it is the only truth, since keys may have been added or erased
  // there; the slots are no longer read.
  if (const VyParserVal::Dict *d = keptDict())
    return d->find(key) != d->end();
  return find(key) != count;
}

const VyParserVal &VyParserDoc::DictNode::get(std::string_view key) const
{
  if (const VyParserVal::Dict *d = keptDict())
  {
    auto it = d->find(key);
    return it != d->end() ? it->second : empty_handle();
  }
  uint32_t i = find(key);
  return i != count ? slots[i] : empty_handle();
}

void VyParserDoc::DictNode::erase(std::string_view key)
{
  // A missing key in an unchanged dictionary returns without building the container.
  if (!keptDict() && find(key) == count)
    return;
  VyParserVal::Dict &d = dict();
  auto it = d.find(key);
  if (it != d.end())
  {
    // Unmarked before erasing, so a later handle at the same address is not taken as part of the
    // document.
    doc->unmarkInside(&it->second);
    d.erase(it);
  }
}

VyParserVal &VyParserDoc::DictNode::at(std::string_view key)
{
  if (!keptDict())
  {
    // An existing member of an unchanged dictionary is its slot. A new key requires the container,
    // because slot arrays cannot grow.
    uint32_t i = find(key);
    if (i != count)
      return slots[i];
  }
  VyParserVal::Dict &d = dict();
  auto it = d.lower_bound(key);
  if (it == d.end() || it->first != key)
  {
    it = d.emplace_hint(it, std::string(key), VyParserVal());
    // Marked so that a handle of this document later assigned into the new member borrows instead
    // of counting.
    doc->markInside(&it->second);
  }
  return it->second;
}

// exchange makes a second call a no-op.
void VyParserDoc::DictNode::freeKept() noexcept { delete made.exchange(nullptr); }

// ---- arrays ----------------------------------------------------------------------

const VyParserVal::Array &VyParserDoc::ArrayNode::getArray() const
{
  VyParserVal::Array *a = made.load(std::memory_order_acquire);
  if (a)
    return *a;
  auto *fresh = new VyParserVal::Array;
  // Sized first, then each item borrows the node of its slot; the exchange below follows the same
  // rule as dict.
  fresh->resize(count);
  for (uint32_t i = 0; i < count; ++i)
    doc->borrowInto((*fresh)[i], slots[i]);
  if (made.compare_exchange_strong(a, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
  {
    doc->keep(const_cast<ArrayNode *>(this));
    return *fresh;
  }
  delete fresh;
  return *a;
}

void VyParserDoc::ArrayNode::freeKept() noexcept { delete made.exchange(nullptr); }

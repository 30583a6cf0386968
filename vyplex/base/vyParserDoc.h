// VyParserDoc: the storage of one tree read by the bencode or JSON reader.
//
// A document keeps the text of its strings and every node of the tree in a few
// blocks that double in size, so a parse costs a few dozen allocations whatever the
// number of values (a 6 MB manifest: under a hundred). The text is a copy of the
// bytes the bencode reader consumed, or the JSON reader's decoded strings gathered in
// chunks. Strings are offsets into that text; dictionaries are sorted arrays of keys
// (offsets too) beside arrays of member handles; arrays are arrays of item handles.
// The member and item handles borrow their nodes from the document; handles outside
// it hold a counted reference, and the document goes with the last one.
//
// The standard containers of the public interface (getBytes, getDict, getArray) are
// made on first use, once, and kept with the document; a dictionary that is changed
// (a new key, an erased one) lives on in that container. Changing a string writes into
// its kept vector, so every handle to the node sees the change, as for heap strings.
//
// A handle of a document stored inside the same document borrows instead of counting
// (see holds); a heap dictionary hung into a parsed tree that in turn holds a member of
// that tree keeps the document alive, like any cycle of shared storage.
#pragma once

#include "vyplex/base/vyParserVal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class VyParserDoc
{
public:
  enum class Kind : uint8_t
  {
    Int,
    Float,
    Bool,
    String,
    Dict,
    Array
  };

  // A dictionary key: its bytes in the text.
  struct Key
  {
    uint32_t offset;
    uint32_t length;
  };

  class Node;
  class IntNode;
  class FloatNode;
  class BoolNode;
  class StringNode;
  class DictNode;
  class ArrayNode;

  VyParserDoc() : nodeCursor(firstBlock), nodeEnd(firstBlock + sizeof(firstBlock)) {}
  VyParserDoc(const VyParserDoc &) = delete;
  VyParserDoc &operator=(const VyParserDoc &) = delete;

  void addRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept
  {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }

  // The text is the copied input (bencode), or string bytes gathered in chunks of at
  // most kChunk bytes (JSON: decoded strings only), where an offset is
  // chunk << 16 | position.
  static constexpr size_t kChunk = size_t(1) << 16;
  const uint8_t *textAt(uint32_t offset) const noexcept
  {
    return chunks.empty() ? text + offset : chunks[offset >> 16] + (offset & 0xFFFF);
  }
  std::string_view keyView(const Key &k) const noexcept
  {
    return std::string_view(reinterpret_cast<const char *>(textAt(k.offset)), k.length);
  }
  // Whether a handle is part of this document: in one of its member or item arrays,
  // or a member of a dictionary kept for a node (one added after the parse, or one
  // that no longer borrows its node). A handle of this document stored there borrows
  // its node, since a counted reference would keep the document alive for ever.
  bool holds(const VyParserVal *h) const;
  void markInside(const VyParserVal *h);
  void unmarkInside(const VyParserVal *h);

  // The document node behind a handle, or null for heap nodes and empty handles.
  static const Node *nodeOf(const VyParserVal &v) noexcept
  {
    return v.inDocument() ? reinterpret_cast<const Node *>(v.ptr()) : nullptr;
  }

  // ---- building (the readers) ----
  // Space for nodes and key arrays, sized from the input length.
  void reserveFor(size_t inputSize);
  template <typename T, typename... Args>
  T *make(Args &&...args)
  {
    void *at = allocate(sizeof(T));
    return new (at) T(this, std::forward<Args>(args)...);
  }
  Key *makeKeys(size_t count) { return static_cast<Key *>(allocate(count * sizeof(Key))); }
  // An array of count handles borrowing the given node bits (from borrowBits).
  VyParserVal *makeSlots(const uintptr_t *bits, size_t count)
  {
    const size_t size = count * sizeof(VyParserVal);
    if (slotBlocks.empty() || slotBlocks.back().size - slotBlocks.back().used < size)
      addSlotBlock(size);
    Block &b = slotBlocks.back();
    VyParserVal *slots = reinterpret_cast<VyParserVal *>(b.data + b.used);
    for (size_t i = 0; i < count; ++i)
      (new (slots + i) VyParserVal)->bits = bits[i];
    b.used += size;
    return slots;
  }
  static uintptr_t borrowBits(const Node *n) noexcept { return reinterpret_cast<uintptr_t>(n) | VyParserVal::kBorrowed; }
  // Keeps a copy of the consumed input as the text (the bencode reader).
  bool retainText(const uint8_t *data, size_t size);
  // Room for a string of at most maxLength bytes in the chunked text (null when the
  // text has no more room); commitString then keeps the bytes written there.
  uint8_t *reserveString(size_t maxLength, uint32_t &offset)
  {
    if (chunkCursor && size_t(chunkEnd - chunkCursor) >= maxLength)
    {
      offset = uint32_t(chunkIndex << 16) | uint32_t(chunkCursor - chunkBase);
      return chunkCursor;
    }
    return reserveStringSlow(maxLength, offset);
  }
  void commitString(const uint8_t *at, size_t length) noexcept
  {
    if (at == chunkCursor)
      chunkCursor += length;
  }
  // Gives back the bytes of the string committed last, while nothing came after it
  // (a reader that found the same text stored before uses that copy instead).
  void uncommitString(uint32_t offset, size_t length) noexcept
  {
    if (chunkBase && (offset >> 16) == chunkIndex && chunkBase + (offset & 0xFFFF) + length == chunkCursor)
      chunkCursor -= length;
  }
  // Makes out a counted handle to root (the caller's reference moves to out).
  static void handOut(Node *root, VyParserVal &out) noexcept;

  // ---- made on first use ----
  // Remembers a node whose kept container must be freed with the document.
  void keep(Node *n);
  // Makes dst (a handle that is part of this document) borrow the node behind src when
  // src is a handle of this document, otherwise an ordinary copy of src.
  void borrowInto(VyParserVal &dst, const VyParserVal &src) const;

private:
  ~VyParserDoc();
  void *allocate(size_t size)
  {
    size = (size + 7) & ~size_t(7); // nodes need pointer alignment only
    if (size_t(nodeEnd - nodeCursor) >= size)
    {
      void *at = nodeCursor;
      nodeCursor += size;
      return at;
    }
    return allocateSlow(size);
  }
  void *allocateSlow(size_t size);
  void addSlotBlock(size_t size);
  uint8_t *reserveStringSlow(size_t maxLength, uint32_t &offset);

  struct Block
  {
    char *data;
    size_t used;
    size_t size;
  };

  std::atomic<uint32_t> refs{1};
  uint8_t *text = nullptr;
  size_t textSize = 0;
  std::vector<uint8_t *> chunks;
  uint8_t *chunkBase = nullptr; // the chunk strings are added to, and its free space
  uint8_t *chunkCursor = nullptr;
  uint8_t *chunkEnd = nullptr;
  uint32_t chunkIndex = 0;
  alignas(16) char firstBlock[768]; // the nodes of a short answer need no block of their own
  char *nodeCursor; // free space of the last node block
  char *nodeEnd;
  std::vector<Block> nodeBlocks; // (used is not kept up to date for node blocks)
  std::vector<Block> slotBlocks; // arrays of VyParserVal, in units of bytes
  size_t nextBlock = 64 * 1024;
  size_t firstChunk = kChunk;
  bool ownsSlot(const VyParserVal *slot) const noexcept;

  mutable std::mutex keptLock; // guards kept, inside and strings
  std::vector<Node *> kept;
  std::unordered_set<const VyParserVal *> inside;
  std::unordered_map<const StringNode *, VyParserVal::Bytes *> strings; // made by bytes()
  std::atomic<bool> anyInside{false};
};

// The common part of document nodes. Their storage is the document's; they are never
// deleted one by one, only the containers they keep.
class VyParserDoc::Node : public VyParserVal::Value
{
public:
  Node(VyParserDoc *d, Kind k) noexcept : doc(d), kind(k) {}
  bool isNull() const override { return false; }
  // Frees what the node made on first use (when the document goes).
  virtual void freeKept() noexcept {}

  VyParserDoc *const doc;
  const Kind kind;
  // Set once a string has its bytes in a vector of the document's (see StringNode).
  mutable std::atomic<uint8_t> owned{0};
};

class VyParserDoc::IntNode final : public Node
{
public:
  IntNode(VyParserDoc *d, int64_t v) noexcept : Node(d, Kind::Int), val(v) {}
  bool isInt() const override { return true; }
  int64_t getInt() const override { return val; }
  float getFloat() const override { return static_cast<float>(val); }
  bool getBool() const override { return val != 0; }
  std::string toString() const override;

  const int64_t val;
};

class VyParserDoc::FloatNode final : public Node
{
public:
  FloatNode(VyParserDoc *d, float v) noexcept : Node(d, Kind::Float), val(v) {}
  bool isFloat() const override { return true; }
  int64_t getInt() const override;
  float getFloat() const override { return val; }
  std::string toString() const override;

  const float val;
};

class VyParserDoc::BoolNode final : public Node
{
public:
  BoolNode(VyParserDoc *d, bool v) noexcept : Node(d, Kind::Bool), val(v) {}
  bool isBool() const override { return true; }
  bool getBool() const override { return val; }

  const bool val;
};

class VyParserDoc::StringNode final : public Node
{
public:
  StringNode(VyParserDoc *d, uint32_t off, uint32_t len) noexcept : Node(d, Kind::String), offset(off), length(len) {}
  bool isString() const override { return true; }
  int64_t getInt() const override;
  float getFloat() const override;
  std::string toString() const override;
  const VyParserVal::Bytes &getBytes() const override { return bytes(); }
  void setString(std::string_view s) override;
  void setBytes(const VyParserVal::Bytes &b) override;
  void setChars(const char *data, size_t len) override;

  // Where the bytes are (offset and length in the document's text).
  uint32_t textOffset() const noexcept { return offset; }
  uint32_t textLength() const noexcept { return length; }
  // The current bytes without making the vector.
  std::string_view view() const
  {
    if (owned.load(std::memory_order_acquire))
    {
      const VyParserVal::Bytes &b = bytes();
      return std::string_view(reinterpret_cast<const char *>(b.data()), b.size());
    }
    return std::string_view(reinterpret_cast<const char *>(doc->textAt(offset)), length);
  }

private:
  // The vector of the bytes, made on first use and kept by the document (beside the
  // node rather than in it: most strings never need one).
  VyParserVal::Bytes &bytes() const;

  const uint32_t offset;
  const uint32_t length;
};

class VyParserDoc::DictNode final : public Node
{
public:
  DictNode(VyParserDoc *d, const Key *k, VyParserVal *s, uint32_t n) noexcept : Node(d, Kind::Dict), count(n), keys(k), slots(s) {}
  bool isDict() const override { return true; }
  const VyParserVal::Dict &getDict() const override { return dict(); }
  bool hasKey(std::string_view key) const override;
  const VyParserVal &get(std::string_view key) const override;
  void erase(std::string_view key) override;
  VyParserVal &at(std::string_view key) override;
  void freeKept() noexcept override;

  // The kept dictionary once made (it then holds the members), else null.
  const VyParserVal::Dict *keptDict() const noexcept { return made.load(std::memory_order_acquire); }
  std::string_view keyAt(uint32_t i) const noexcept { return doc->keyView(keys[i]); }
  const VyParserVal &memberAt(uint32_t i) const noexcept { return slots[i]; }
  uint32_t size() const noexcept { return count; }

private:
  VyParserVal::Dict &dict() const;
  // Index of the key among the members, or count.
  uint32_t find(std::string_view key) const noexcept;

  const uint32_t count; // first: it fits beside the kind
  const Key *const keys;
  VyParserVal *const slots;
  mutable std::atomic<VyParserVal::Dict *> made{nullptr};
};

class VyParserDoc::ArrayNode final : public Node
{
public:
  ArrayNode(VyParserDoc *d, VyParserVal *s, uint32_t n) noexcept : Node(d, Kind::Array), count(n), slots(s) {}
  bool isArray() const override { return true; }
  const VyParserVal::Array &getArray() const override;
  void freeKept() noexcept override;

  const VyParserVal &itemAt(uint32_t i) const noexcept { return slots[i]; }
  uint32_t size() const noexcept { return count; }

private:
  const uint32_t count; // first: it fits beside the kind
  VyParserVal *const slots;
  mutable std::atomic<VyParserVal::Array *> made{nullptr};
};

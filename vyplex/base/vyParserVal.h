// VyParserVal: the updater library's value tree for structured data (bencoded
// manifests, service answers, CDN configuration, posted JSON bodies).
//
// A handle owns at most one polymorphic node. String, dictionary and array nodes
// keep their contents in reference-counted storage that copies of the handle share,
// so copying a handle never copies the payload.
//
// A tree read by the bencode or JSON reader lives in one parse document (see
// vyParserDoc.h): its nodes sit in a few large blocks and its strings stay views of
// the document's text until a caller changes them. Handles to such nodes keep the
// whole document alive and share it as copies share heap storage; the standard
// containers that getDict, getArray and getBytes return are made on first use.
//
// Reading never changes a tree: the const member read `operator[]` and `get` answer a
// missing key with a static empty handle, so one parsed tree may be read by several
// threads at once. Only `at` inserts a missing key (it is the writer's accessor).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class VyParserVal
{
public:
  using Bytes = std::vector<uint8_t>;
  // Keys ordered by their bytes compared as unsigned values (std::string's ordering);
  // a prefix sorts before the longer key. std::less<> allows lookups by string_view.
  using Dict = std::map<std::string, VyParserVal, std::less<>>;
  using Array = std::vector<VyParserVal>;
  using SharedBytes = std::shared_ptr<Bytes>;
  using SharedDict = std::shared_ptr<Dict>;
  using SharedArray = std::shared_ptr<Array>;

  class Value;
  class ValueI;
  class ValueF;
  class ValueB;
  class ValueS;
  class ValueD;
  class ValueA;

  VyParserVal() noexcept = default;
  VyParserVal(const VyParserVal &other) { assign(other); }
  VyParserVal(VyParserVal &&other) noexcept : bits(other.bits)
  {
    other.bits = 0;
    if (bits & kBorrowed)
      adoptBorrowed(other);
  }
  VyParserVal &operator=(const VyParserVal &other)
  {
    assign(other);
    return *this;
  }
  VyParserVal &operator=(VyParserVal &&other) noexcept;
  ~VyParserVal();

  // Changing the value. A setter of the held node's kind changes the node in place;
  // any other kind replaces the node.
  void reset();
  void assign(const VyParserVal &other);
  void setInt(int64_t v);
  void setFloat(float v);
  void setBool(bool v);
  void setString(std::string_view s);
  void setBytes(const Bytes &bytes);
  void setBytes(const uint8_t *begin, const uint8_t *end);
  void setChars(const char *data, size_t length);
  void shareString(SharedBytes storage);
  void setDict(const Dict &dict);
  void shareDict(SharedDict storage);
  void setArray(const Array &array);
  void shareArray(SharedArray storage);
  // Writer's member access: turns a non-dictionary into an empty dictionary first,
  // then finds the key or inserts it with an empty member.
  VyParserVal &at(std::string_view key);
  // Removes a dictionary member; nothing for other kinds or a missing key.
  void erase(std::string_view key);

  // Reading, forwarded to the node (or to the null node when the handle is empty).
  const Value &value() const noexcept;
  bool isInt() const;
  bool isFloat() const;
  bool isBool() const;
  bool isString() const;
  bool isDict() const;
  bool isDictAlt() const;
  bool isArray() const;
  bool isArrayAlt() const;
  bool isNull() const;
  int64_t getInt() const;
  float getFloat() const;
  bool getBool() const;
  std::string toString() const;
  const Bytes &getBytes() const;
  const Dict &emptyDict() const;
  const Dict &getDict() const;
  const Array &getArray() const;
  const Array &getArrayAlt() const;
  bool hasKey(std::string_view key) const;
  const VyParserVal &get(std::string_view key) const;
  // Member read by key: never inserts; a missing key reads as an empty handle.
  const VyParserVal &operator[](std::string_view key) const { return get(key); }

  // Whether the handle holds no node at all (as opposed to reading as null).
  bool empty() const noexcept { return bits == 0; }

private:
  friend class VyParserDoc;

  // The low bits of the node pointer say who owns the node: nobody else (a heap node
  // the handle deletes), or a parse document, counted (the handle holds a reference
  // to the document) or borrowed (the handle is itself part of that document).
  static constexpr uintptr_t kCounted = 1;
  static constexpr uintptr_t kBorrowed = 2;
  static constexpr uintptr_t kOwnerBits = 3;

  Value *ptr() const noexcept { return reinterpret_cast<Value *>(bits & ~kOwnerBits); }
  bool inDocument() const noexcept { return (bits & kOwnerBits) != 0; }
  // The node of a handle that may change it in place: a heap node of its own.
  Value *ownNode() const noexcept { return (bits & kOwnerBits) ? nullptr : ptr(); }
  void replace(Value *fresh) noexcept;
  void setBits(uintptr_t fresh) noexcept;
  void adoptBorrowed(const VyParserVal &from) noexcept;
  static void drop(uintptr_t bits) noexcept;

  uintptr_t bits = 0;
};

// The node base class answers every operation as the null kind.
class VyParserVal::Value
{
public:
  constexpr Value() noexcept = default;
  Value(const Value &) = delete;
  Value &operator=(const Value &) = delete;
  virtual ~Value() = default;

  virtual bool isInt() const { return false; }
  virtual bool isFloat() const { return false; }
  virtual bool isBool() const { return false; }
  virtual bool isString() const { return false; }
  virtual bool isDict() const { return false; }
  virtual bool isDictAlt() const { return isDict(); }
  virtual bool isArray() const { return false; }
  virtual bool isArrayAlt() const { return isArray(); }
  virtual bool isNull() const { return true; }
  virtual int64_t getInt() const { return 0; }
  virtual float getFloat() const { return 0.0f; }
  virtual bool getBool() const { return false; }
  virtual std::string toString() const { return std::string(); }
  virtual const Bytes &getBytes() const;
  virtual const Dict &emptyDict() const;
  virtual const Dict &getDict() const { return emptyDict(); }
  virtual const Array &getArray() const;
  virtual const Array &getArrayAlt() const { return getArray(); }
  virtual bool hasKey(std::string_view) const { return false; }
  virtual const VyParserVal &get(std::string_view) const;
  virtual void erase(std::string_view) {}
  // Dictionaries find or insert the key. Other kinds hand out a scratch empty handle
  // of the calling thread, emptied again on every call.
  virtual VyParserVal &at(std::string_view key);
  virtual bool assign(const Value *) { return false; }
  virtual void setInt(int64_t) {}
  virtual void setFloat(float) {}
  virtual void setBool(bool) {}
  virtual void setString(std::string_view) {}
  virtual void setBytes(const Bytes &) {}
  virtual void setChars(const char *, size_t) {}
  virtual void shareString(SharedBytes) {}
  virtual void setDict(const Dict &) {}
  virtual void shareDict(SharedDict) {}
  virtual void setArray(const Array &) {}
  virtual void shareArray(SharedArray) {}
};

class VyParserVal::ValueI final : public Value
{
public:
  explicit ValueI(int64_t v) noexcept : val(v) {}
  bool isInt() const override { return true; }
  bool isNull() const override { return false; }
  int64_t getInt() const override { return val; }
  float getFloat() const override { return static_cast<float>(val); }
  bool getBool() const override { return val != 0; }
  std::string toString() const override;
  bool assign(const Value *other) override;
  void setInt(int64_t v) override { val = v; }

private:
  int64_t val;
};

class VyParserVal::ValueF final : public Value
{
public:
  explicit ValueF(float v) noexcept : val(v) {}
  bool isFloat() const override { return true; }
  bool isNull() const override { return false; }
  int64_t getInt() const override;
  float getFloat() const override { return val; }
  std::string toString() const override;
  bool assign(const Value *other) override;
  void setFloat(float v) override { val = v; }

private:
  float val;
};

class VyParserVal::ValueB final : public Value
{
public:
  explicit ValueB(bool v) noexcept : val(v ? 1 : 0) {}
  bool isBool() const override { return true; }
  bool isNull() const override { return false; }
  bool getBool() const override { return val != 0; }
  bool assign(const Value *other) override;
  void setBool(bool v) override { val = v ? 1 : 0; }

private:
  uint8_t val;
};

class VyParserVal::ValueS final : public Value
{
public:
  explicit ValueS(SharedBytes storage);
  bool isString() const override { return true; }
  bool isNull() const override { return false; }
  int64_t getInt() const override;
  float getFloat() const override;
  std::string toString() const override;
  const Bytes &getBytes() const override { return *bytes; }
  bool assign(const Value *other) override;
  // Overwriting writes into the shared vector itself: every sharer sees the new bytes.
  void setString(std::string_view s) override;
  void setBytes(const Bytes &b) override;
  void setChars(const char *data, size_t length) override;
  void shareString(SharedBytes storage) override;
  const SharedBytes &storage() const { return bytes; }

private:
  SharedBytes bytes;
};

class VyParserVal::ValueD final : public Value
{
public:
  explicit ValueD(SharedDict storage);
  bool isDict() const override { return true; }
  bool isNull() const override { return false; }
  const Dict &getDict() const override { return *dict; }
  bool hasKey(std::string_view key) const override;
  const VyParserVal &get(std::string_view key) const override;
  void erase(std::string_view key) override;
  VyParserVal &at(std::string_view key) override;
  bool assign(const Value *other) override;
  void setDict(const Dict &d) override;
  void shareDict(SharedDict storage) override;
  const SharedDict &storage() const { return dict; }

private:
  SharedDict dict;
};

class VyParserVal::ValueA final : public Value
{
public:
  explicit ValueA(SharedArray storage);
  bool isArray() const override { return true; }
  bool isNull() const override { return false; }
  const Array &getArray() const override { return *array; }
  bool assign(const Value *other) override;
  void setArray(const Array &a) override;
  void shareArray(SharedArray storage) override;
  const SharedArray &storage() const { return array; }

private:
  SharedArray array;
};

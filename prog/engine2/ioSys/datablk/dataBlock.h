#pragma once
// DataBlock: the engine's configuration tree. A block has a name, an ordered list
// of named typed params and an ordered list of named child blocks; names may
// repeat. All blocks of a tree share one name map (DataBlockNM) that holds every
// name and string value, so a param record is 8 bytes and larger values sit in
// a per-block pool of 32-bit words.
#include <cstdint>
#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/ioSys/datablk/dataBlockParamType.h"
#include "prog/engine2/ioSys/datablk/blkParamTraits.h"
#include "prog/engine2/ioSys/datablk/blkValueTypes.h"
#include "prog/engine2/ioSys/datablk/dataBlockNM.h"

class String;
class IGenSave;
struct RoDumpNode;
class DataBlockParser;
template <typename T>
class Tab;

class DataBlock
{
public:
  // Param record: word 0 = name id << 4 | type code, word 1 = the value (record
  // types) or the index of the value's first word in the value pool.
  struct Param
  {
    uint32_t w0;
    uint32_t v;

    int nameId() const { return int32_t(w0) >> 4; }
    int type() const { return int(w0 & 0xF); }
    void set(int name_id, int type) { w0 = (uint32_t(name_id) << 4) | uint32_t(type & 0xF); }
    void blank() { w0 = 0xFFFFFFF0u, v = 0; }
  };

  // Flag bits of a block.
  static constexpr uint32_t FLG_VALID = 1u << 0;
  static constexpr uint32_t FLG_ROOT = 1u << 1;
  static constexpr uint32_t FLG_SUBBLOCK = 1u << 2;
  static constexpr uint32_t FLG_BORROWED_NM = 1u << 3;
  static constexpr uint32_t FLG_QUIET = 1u << 4;
  static constexpr uint32_t FLG_LOAD_LOCKED = 1u << 5;
  static constexpr int GROWTH_SHIFT = 6;       // bits 6-10: growth step of the child and param arrays
  static constexpr uint32_t GROWTH_MASK = 0x1F;
  static constexpr int NM_BITS_SHIFT = 11;     // bits 11-13: a new name map gets 64 << n buckets
  static constexpr uint32_t NM_BITS_MASK = 0x7;
  // Bits a sub-block takes over from its parent.
  static constexpr uint32_t INHERITED_FLAGS =
    FLG_VALID | FLG_BORROWED_NM | FLG_QUIET | FLG_LOAD_LOCKED | (GROWTH_MASK << GROWTH_SHIFT) | (NM_BITS_MASK << NM_BITS_SHIFT);

  // Per-thread receiver of DataBlock reports.
  class IErrorReporterPipe
  {
  public:
    // fatal: the value of the switch that governs the message.
    virtual void report(const char *text, bool fatal) = 0;

  protected:
    ~IErrorReporterPipe() = default;
  };

  // Installs a pipe on the calling thread for its lifetime (null keeps the current one).
  class ErrorPipeScope
  {
  public:
    explicit ErrorPipeScope(IErrorReporterPipe *pipe);
    ~ErrorPipeScope();
    ErrorPipeScope(const ErrorPipeScope &) = delete;
    ErrorPipeScope &operator=(const ErrorPipeScope &) = delete;

  private:
    IErrorReporterPipe *prevPipe;
  };

  // May rewrite the file name of an include statement; true means the name was
  // rewritten and is to be used as it now stands.
  class IIncludeFileResolver
  {
  public:
    virtual bool resolve(String &name) = 0;

  protected:
    ~IIncludeFileResolver() = default;
  };

  // Told the name of every BLK file read by name and of every included file.
  class IReadNotifier
  {
  public:
    virtual void onFileRead(const char *file_name) = 0;

  protected:
    ~IReadNotifier() = default;
  };

  // Empty root of a new tree on default_allocator with the engine's default map size.
  DataBlock();
  // Empty root; without an allocator the arrays use data_allocator and the map gets no page.
  DataBlock(IMemAlloc *allocator, int nm_bits);
  // Shares the source's name map (copying blk_empty_block gives a fresh map) and
  // copies its params and children.
  DataBlock(const DataBlock &src);
  ~DataBlock();
  DataBlock &operator=(const DataBlock &) = delete;

  // --- tree model ---
  void clearData();
  void reset();
  void useNameMapOf(const DataBlock *other);
  // Shrinks every array of the subtree to its size (and, on a root that owns its
  // map, the map's pages to their used bytes); run after a load.
  void compact();

  int getNameId(const char *name) const;
  const char *getName(int name_id) const;
  const char *getBlockName() const { return getName(nameId); }
  int getBlockNameId() const { return nameId; }

  uint32_t getFlags() const { return flags; }
  bool isValid() const { return flags & FLG_VALID; }
  bool isRoot() const { return flags & FLG_ROOT; }
  bool isSubBlock() const { return flags & FLG_SUBBLOCK; }
  bool isNameMapBorrowed() const { return flags & FLG_BORROWED_NM; }
  bool isQuiet() const { return flags & FLG_QUIET; }
  bool isLoadLocked() const { return flags & FLG_LOAD_LOCKED; }
  int getGrowthStep() const { return int((flags >> GROWTH_SHIFT) & GROWTH_MASK); }
  int getNameMapBits() const { return int((flags >> NM_BITS_SHIFT) & NM_BITS_MASK); }
  void setValid(bool on) { setFlag(FLG_VALID, on); }
  void setQuiet(bool on) { setFlag(FLG_QUIET, on); }
  void setLoadLocked(bool on) { setFlag(FLG_LOAD_LOCKED, on); }

  DataBlockNM *getNameMap() const { return nameMap; }
  IMemAlloc *getAllocator() const { return blocks.alloc; }

  // --- child blocks ---
  int blockCount() const { return int(blocks.count); }
  DataBlock *getBlock(int i) const { return (i >= 0 && i < blocks.count) ? blocks.data[i] : nullptr; }
  DataBlock *addNewBlock(const char *name);
  DataBlock *addBlock(const char *name);
  DataBlock *getBlockByNameId(int name_id, int after = -1) const;
  DataBlock *getBlockByName(const char *name, int after = -1) const;
  DataBlock *getBlockByNameIdAfter(int name_id, int after) const { return getBlockByNameId(name_id, after); }
  int findBlockIndex(int name_id, int after = -1) const;
  int countBlocksNamed(int name_id) const;
  bool removeBlock(const char *name);
  bool removeBlockById(int index);
  void changeBlockName(const char *name);

  // --- params ---
  int paramCount() const { return params.count; }
  int findParam(int name_id, int after = -1) const;
  int findParam(const char *name, int after = -1) const { return findParam(getNameId(name), after); }
  int countParamsNamed(int name_id) const;
  int getParamNameId(int index) const;
  int getParamType(int index) const;
  bool removeParamById(int index);
  bool removeParam(const char *name);
  void renameParam(int index, const char *name);

  // --- copies and comparison ---
  void copyParamsFrom(const DataBlock *src);
  void setParamsFrom(const DataBlock *src);
  DataBlock *addNewBlockCopy(const DataBlock *src, const char *name = nullptr);
  void setFrom(const DataBlock *src);
  bool equals(const DataBlock &other) const;

  // --- loading and the binary form ---
  // Reads a tree from a stream in any BLK form (binary, packed through unpackHandler,
  // embedded or plain text); source_name names it in messages, size_hint is the
  // expected text size. True when the tree was loaded.
  bool loadFromStream(IGenLoad &cb, const char *source_name, int size_hint = 128);
  // Loads the file found under the name (tried as given, then with ".blk", ".bin",
  // ".blk.bin"), then a ".patch" for it from the mounted packs.
  bool load(const char *file_name);
  // Reads a binary body (the stream just after the 12-byte head) into this reset
  // block. body_end, when not negative, is the stream position where the body ends:
  // counts the body cannot hold are refused before anything is allocated for them.
  bool loadBinaryBody(IGenLoad &cb, bool little_endian, int version, int64_t body_end = -1);
  // Writes the tree in the binary form (version 3); stream errors pass through as
  // IGenSave::SaveException, and so does a tree the form cannot hold.
  void saveToBinaryStream(IGenSave &cb, bool little_endian = true) const;
  // false when the file does not open or a write fails.
  bool saveToBinaryFile(const char *file_name, bool little_endian = true) const;

  // Undoes the packing of a packed binary stream: fills dst with the unpacked bytes
  // of a complete BLK stream. Process-wide, null until the engine installs one.
  using UnpackHandler = void (*)(void *dst, uint32_t unpacked_size, IGenLoad &src, uint32_t packed_size);
  static UnpackHandler unpackHandler;

  // --- typed add and set (index of the param, or -1 when refused) ---
  int addStr(const char *name, const char *v) { return addParam<TYPE_STRING>(name, v); }
  int addInt(const char *name, int v) { return addParam<TYPE_INT>(name, v); }
  int addReal(const char *name, float v) { return addParam<TYPE_REAL>(name, v); }
  int addPoint2(const char *name, const Point2 &v) { return addParam<TYPE_POINT2>(name, v); }
  int addPoint3(const char *name, const Point3 &v) { return addParam<TYPE_POINT3>(name, v); }
  int addPoint4(const char *name, const Point4 &v) { return addParam<TYPE_POINT4>(name, v); }
  int addIPoint2(const char *name, const IPoint2 &v) { return addParam<TYPE_IPOINT2>(name, v); }
  int addIPoint3(const char *name, const IPoint3 &v) { return addParam<TYPE_IPOINT3>(name, v); }
  int addBool(const char *name, bool v) { return addParam<TYPE_BOOL>(name, v); }
  int addE3dcolor(const char *name, E3DCOLOR v) { return addParam<TYPE_E3DCOLOR>(name, v); }
  int addTm(const char *name, const TMatrix &v) { return addParam<TYPE_MATRIX>(name, v); }
  int addInt64(const char *name, int64_t v) { return addParam<TYPE_INT64>(name, v); }

  int setStr(const char *name, const char *v) { return setParam<TYPE_STRING>(name, v); }
  int setInt(const char *name, int v) { return setParam<TYPE_INT>(name, v); }
  int setReal(const char *name, float v) { return setParam<TYPE_REAL>(name, v); }
  int setPoint2(const char *name, const Point2 &v) { return setParam<TYPE_POINT2>(name, v); }
  int setPoint3(const char *name, const Point3 &v) { return setParam<TYPE_POINT3>(name, v); }
  int setPoint4(const char *name, const Point4 &v) { return setParam<TYPE_POINT4>(name, v); }
  int setIPoint2(const char *name, const IPoint2 &v) { return setParam<TYPE_IPOINT2>(name, v); }
  int setIPoint3(const char *name, const IPoint3 &v) { return setParam<TYPE_IPOINT3>(name, v); }
  int setBool(const char *name, bool v) { return setParam<TYPE_BOOL>(name, v); }
  int setE3dcolor(const char *name, E3DCOLOR v) { return setParam<TYPE_E3DCOLOR>(name, v); }
  int setTm(const char *name, const TMatrix &v) { return setParam<TYPE_MATRIX>(name, v); }
  int setInt64(const char *name, int64_t v) { return setParam<TYPE_INT64>(name, v); }

  int setStrByNameId(int id, const char *v) { return setParamByNameId<TYPE_STRING>(id, v); }
  int setIntByNameId(int id, int v) { return setParamByNameId<TYPE_INT>(id, v); }
  int setRealByNameId(int id, float v) { return setParamByNameId<TYPE_REAL>(id, v); }
  int setPoint2ByNameId(int id, const Point2 &v) { return setParamByNameId<TYPE_POINT2>(id, v); }
  int setPoint3ByNameId(int id, const Point3 &v) { return setParamByNameId<TYPE_POINT3>(id, v); }
  int setPoint4ByNameId(int id, const Point4 &v) { return setParamByNameId<TYPE_POINT4>(id, v); }
  int setIPoint2ByNameId(int id, const IPoint2 &v) { return setParamByNameId<TYPE_IPOINT2>(id, v); }
  int setIPoint3ByNameId(int id, const IPoint3 &v) { return setParamByNameId<TYPE_IPOINT3>(id, v); }
  int setBoolByNameId(int id, bool v) { return setParamByNameId<TYPE_BOOL>(id, v); }
  int setE3dcolorByNameId(int id, E3DCOLOR v) { return setParamByNameId<TYPE_E3DCOLOR>(id, v); }
  int setTmByNameId(int id, const TMatrix &v) { return setParamByNameId<TYPE_MATRIX>(id, v); }
  int setInt64ByNameId(int id, int64_t v) { return setParamByNameId<TYPE_INT64>(id, v); }

  int addNewStrByNameId(int id, const char *v) { return addNewParamByNameId<TYPE_STRING>(id, v); }
  int addNewIntByNameId(int id, int v) { return addNewParamByNameId<TYPE_INT>(id, v); }
  int addNewRealByNameId(int id, float v) { return addNewParamByNameId<TYPE_REAL>(id, v); }
  int addNewPoint2ByNameId(int id, const Point2 &v) { return addNewParamByNameId<TYPE_POINT2>(id, v); }
  int addNewPoint3ByNameId(int id, const Point3 &v) { return addNewParamByNameId<TYPE_POINT3>(id, v); }
  int addNewPoint4ByNameId(int id, const Point4 &v) { return addNewParamByNameId<TYPE_POINT4>(id, v); }
  int addNewIPoint2ByNameId(int id, const IPoint2 &v) { return addNewParamByNameId<TYPE_IPOINT2>(id, v); }
  int addNewIPoint3ByNameId(int id, const IPoint3 &v) { return addNewParamByNameId<TYPE_IPOINT3>(id, v); }
  int addNewBoolByNameId(int id, bool v) { return addNewParamByNameId<TYPE_BOOL>(id, v); }
  int addNewE3dcolorByNameId(int id, E3DCOLOR v) { return addNewParamByNameId<TYPE_E3DCOLOR>(id, v); }
  int addNewTmByNameId(int id, const TMatrix &v) { return addNewParamByNameId<TYPE_MATRIX>(id, v); }
  int addNewInt64ByNameId(int id, int64_t v) { return addNewParamByNameId<TYPE_INT64>(id, v); }

  // --- getters by index (neutral value for an index out of range or another type) ---
  const char *getStrByIndex(int i) const { return getByIndex<TYPE_STRING>(i); }
  int getIntByIndex(int i) const;
  float getRealByIndex(int i) const { return getByIndex<TYPE_REAL>(i); }
  Point2 getPoint2ByIndex(int i) const { return getByIndex<TYPE_POINT2>(i); }
  Point3 getPoint3ByIndex(int i) const { return getByIndex<TYPE_POINT3>(i); }
  Point4 getPoint4ByIndex(int i) const { return getByIndex<TYPE_POINT4>(i); }
  IPoint2 getIPoint2ByIndex(int i) const { return getByIndex<TYPE_IPOINT2>(i); }
  IPoint3 getIPoint3ByIndex(int i) const { return getByIndex<TYPE_IPOINT3>(i); }
  bool getBoolByIndex(int i) const { return getByIndex<TYPE_BOOL>(i); }
  E3DCOLOR getE3dcolorByIndex(int i) const { return getByIndex<TYPE_E3DCOLOR>(i); }
  TMatrix getTmByIndex(int i) const { return getByIndex<TYPE_MATRIX>(i); }
  int64_t getInt64ByIndex(int i) const;

  // --- getters by name with defaults (never report, never change the tree) ---
  const char *getStr(const char *name, const char *def) const { return getByNameId<TYPE_STRING>(getNameId(name), def); }
  int getInt(const char *name, int def) const { return getByNameId<TYPE_INT>(getNameId(name), def); }
  bool getBool(const char *name, bool def) const { return getByNameId<TYPE_BOOL>(getNameId(name), def); }
  float getReal(const char *name, float def) const { return getByNameId<TYPE_REAL>(getNameId(name), def); }
  Point2 getPoint2(const char *name, const Point2 &def) const { return getByNameId<TYPE_POINT2>(getNameId(name), def); }
  Point3 getPoint3(const char *name, const Point3 &def) const { return getByNameId<TYPE_POINT3>(getNameId(name), def); }
  Point4 getPoint4(const char *name, const Point4 &def) const { return getByNameId<TYPE_POINT4>(getNameId(name), def); }
  IPoint2 getIPoint2(const char *name, const IPoint2 &def) const { return getByNameId<TYPE_IPOINT2>(getNameId(name), def); }
  IPoint3 getIPoint3(const char *name, const IPoint3 &def) const { return getByNameId<TYPE_IPOINT3>(getNameId(name), def); }
  E3DCOLOR getE3dcolor(const char *name, E3DCOLOR def) const { return getByNameId<TYPE_E3DCOLOR>(getNameId(name), def); }
  TMatrix getTm(const char *name, const TMatrix &def) const { return getByNameId<TYPE_MATRIX>(getNameId(name), def); }
  int64_t getInt64(const char *name, int64_t def) const { return getByNameId<TYPE_INT64>(getNameId(name), def); }

  const char *getStrByNameId(int id, const char *def) const { return getByNameId<TYPE_STRING>(id, def); }
  int getIntByNameId(int id, int def) const { return getByNameId<TYPE_INT>(id, def); }
  bool getBoolByNameId(int id, bool def) const { return getByNameId<TYPE_BOOL>(id, def); }
  float getRealByNameId(int id, float def) const { return getByNameId<TYPE_REAL>(id, def); }
  Point2 getPoint2ByNameId(int id, const Point2 &def) const { return getByNameId<TYPE_POINT2>(id, def); }
  Point3 getPoint3ByNameId(int id, const Point3 &def) const { return getByNameId<TYPE_POINT3>(id, def); }
  Point4 getPoint4ByNameId(int id, const Point4 &def) const { return getByNameId<TYPE_POINT4>(id, def); }
  IPoint2 getIPoint2ByNameId(int id, const IPoint2 &def) const { return getByNameId<TYPE_IPOINT2>(id, def); }
  IPoint3 getIPoint3ByNameId(int id, const IPoint3 &def) const { return getByNameId<TYPE_IPOINT3>(id, def); }
  E3DCOLOR getE3dcolorByNameId(int id, E3DCOLOR def) const { return getByNameId<TYPE_E3DCOLOR>(id, def); }
  TMatrix getTmByNameId(int id, const TMatrix &def) const { return getByNameId<TYPE_MATRIX>(id, def); }
  int64_t getInt64ByNameId(int id, int64_t def) const { return getByNameId<TYPE_INT64>(id, def); }

  // --- required getters (report a missing param or another type; zero value then) ---
  const char *getStrRequired(const char *name) const { return getRequired<TYPE_STRING>(name); }
  int getIntRequired(const char *name) const { return getRequired<TYPE_INT>(name); }
  bool getBoolRequired(const char *name) const { return getRequired<TYPE_BOOL>(name); }
  float getRealRequired(const char *name) const { return getRequired<TYPE_REAL>(name); }
  Point2 getPoint2Required(const char *name) const { return getRequired<TYPE_POINT2>(name); }
  Point3 getPoint3Required(const char *name) const { return getRequired<TYPE_POINT3>(name); }
  Point4 getPoint4Required(const char *name) const { return getRequired<TYPE_POINT4>(name); }
  IPoint2 getIPoint2Required(const char *name) const { return getRequired<TYPE_IPOINT2>(name); }
  IPoint3 getIPoint3Required(const char *name) const { return getRequired<TYPE_IPOINT3>(name); }
  E3DCOLOR getE3dcolorRequired(const char *name) const { return getRequired<TYPE_E3DCOLOR>(name); }
  TMatrix getTmRequired(const char *name) const { return getRequired<TYPE_MATRIX>(name); }
  int64_t getInt64Required(const char *name) const { return getRequired<TYPE_INT64>(name); }

  // --- checked setters by index (only a param of the setter's type is changed) ---
  bool setStrByIndex(int i, const char *v) { return setByIndex<TYPE_STRING>(i, v); }
  bool setBoolByIndex(int i, bool v) { return setByIndex<TYPE_BOOL>(i, v); }
  bool setIntByIndex(int i, int v) { return setByIndex<TYPE_INT>(i, v); }
  bool setRealByIndex(int i, float v) { return setByIndex<TYPE_REAL>(i, v); }
  bool setPoint2ByIndex(int i, const Point2 &v) { return setByIndex<TYPE_POINT2>(i, v); }
  bool setPoint3ByIndex(int i, const Point3 &v) { return setByIndex<TYPE_POINT3>(i, v); }
  bool setPoint4ByIndex(int i, const Point4 &v) { return setByIndex<TYPE_POINT4>(i, v); }
  bool setIPoint2ByIndex(int i, const IPoint2 &v) { return setByIndex<TYPE_IPOINT2>(i, v); }
  bool setIPoint3ByIndex(int i, const IPoint3 &v) { return setByIndex<TYPE_IPOINT3>(i, v); }
  bool setE3dcolorByIndex(int i, E3DCOLOR v) { return setByIndex<TYPE_E3DCOLOR>(i, v); }
  bool setTmByIndex(int i, const TMatrix &v) { return setByIndex<TYPE_MATRIX>(i, v); }
  bool setInt64ByIndex(int i, int64_t v) { return setByIndex<TYPE_INT64>(i, v); }

  // --- raw records, for the loaders that fill params themselves ---
  // Appends a record with the name id and type and value word 0; returns its index.
  int addParamRecord(int name_id, int type);
  Param &getParamRecord(int i) { return params.data[i]; }
  const Param &getParamRecord(int i) const { return params.data[i]; }
  // Appends n value-pool words (unwritten); returns the index of the first.
  int addPoolWords(int n);
  uint32_t *getPoolWords(int index) { return pool.data + index; }
  const uint32_t *getPoolWords(int index) const { return pool.data + index; }
  int poolWordCount() const { return int(pool.count); }
  // addNewBlock for a name id of this tree's map.
  DataBlock *addNewBlockByNameId(int name_id);
  // Room for n more pool words, params or child blocks (a reader that knows the counts).
  void reservePoolWords(int n);
  void reserveParams(int n);
  void reserveBlocks(int n);

  // --- copy from a read-only dump (roDataBlock.h) ---
  // Clears the block and copies the dump node's params and children into it (without
  // recursion; blocks nested deeper than BLK_MAX_BLOCK_DEPTH are left out and logged).
  void setFromRoDump(const RoDumpNode &node);

  // --- JSON-like writer (dataBlockJsonWriter.cpp) ---
  struct JsonWriteOptions
  {
    int32_t level;          // nesting depth for indentation
    int32_t inlineParams;   // param budget of a one-line block
    int32_t inlineBlocks;   // child budget of a one-line block
    bool bareKeys;          // identifier-like keys without quotes
    bool inheritedInline;   // a child of a one-line block is written on one line too
  };
  // Writes the tree as nested objects; false when the stream failed.
  bool saveToJsonStream(IGenSave &cb, bool bare_keys, int inline_params, int inline_blocks) const;
  void writeJson(IGenSave &cb, const JsonWriteOptions &opt) const;
  bool fitsInline(int param_budget, int block_budget) const;
  // --- BLK text form ---
  // Reads BLK text into the block. The buffer is changed in place (cut at its first
  // NUL, terminated, spliced by includes). name: the source name for messages; null
  // resets without a name; exactly ".patch" reads on top of the current content.
  bool loadText(Tab<char> &text, const char *name);
  // Copies len bytes of text into a buffer of its own and reads it with loadText;
  // len 0 gives an empty, valid block.
  bool loadFromText(const char *text, int len, const char *name = nullptr);
  // Appends a param of the given type whose value is converted from text; -1 (after
  // a report) when the text is not a valid value or the name holds another type.
  int addParamFromText(const char *name, int type, const char *text, int line, const char *file_name);
  // Writes the block's content as BLK text at the given indentation level; write
  // errors surface as IGenSave::SaveException.
  void writeText(IGenSave &cb, int level) const;
  // writeText at level 0; false when the stream throws.
  bool saveToTextStream(IGenSave &cb) const;
  bool saveToTextFile(const char *file_name) const;

  // Generic members behind the typed families above.
  template <int T>
  int addNewParamByNameId(int name_id, BlkArg<T> v);
  template <int T>
  int addParam(const char *name, BlkArg<T> v);
  template <int T>
  int setParamByNameId(int name_id, BlkArg<T> v);
  template <int T>
  int setParam(const char *name, BlkArg<T> v)
  {
    return setParamByNameId<T>(nameMap->addNameId(name), v);
  }
  template <int T>
  BlkValue<T> getByIndex(int i) const;
  template <int T>
  BlkValue<T> getByNameId(int name_id, BlkArg<T> def) const;
  template <int T>
  BlkValue<T> getRequired(const char *name) const;
  template <int T>
  bool setByIndex(int i, BlkArg<T> v);

private:
  friend class DataBlockParser;
  struct ParamIndex;
  explicit DataBlock(DataBlock *owner); // sub-block of owner's tree
  // addParamFromText for a name already entered in the map.
  int addParamFromTextById(int name_id, int type, const char *text, int line, const char *file_name);
  // addParamFromText without the check against params of that name.
  int appendParamFromText(int name_id, int type, const char *text, int line, const char *file_name);

  void setFlag(uint32_t f, bool on) { flags = on ? (flags | f) : (flags & ~f); }
  DataBlockNM *createNameMap(IMemAlloc *obj_alloc, IMemAlloc *page_alloc) const;
  void releaseNameMap();
  // Frees the param records and the value pool; the block keeps its children.
  void releaseParams();
  int growParams();
  // Index of the first param with the id (findParam(id, -1)); a large block answers
  // from its name index instead of scanning every record.
  int firstParamOf(int name_id);
  // Drops the name index: called by every change other than an append at the end.
  void dropParamIndex();
  // Moves this block's own arrays (not its children's) into blocks of exactly their
  // counts, as compact leaves them.
  void shrinkArrays();
  // Moves the param records into a fresh block of cap records.
  void moveParamsToNewBlock(int32_t cap);
  // Moves the value pool or the child array to a capacity of cap entries.
  void resizePool(int64_t cap);
  void resizeBlocks(int64_t cap);
  void insertPoolWords(int at, int n);
  // Room for n more pool words, growing by half (at least 16 words).
  void growPoolWords(int n);
  void removePoolWords(int at, int n);
  template <int T>
  void writeValue(Param &p, BlkArg<T> v, bool in_place);
  template <int T>
  BlkValue<T> readValue(const Param &p) const;
  void reportConflict(const char *name, int existing_type) const;
  bool contains(const DataBlock *b) const;
  void copyParamFrom(const DataBlock &src, int i);

  DataBlockNM *nameMap;
  struct
  {
    DataBlock **data;
    int64_t count;
    IMemAlloc *alloc; // the tree allocator (nodes and arrays come from the map's arena)
    int64_t capacity;
  } blocks;
  struct
  {
    Param *data;               // allocated from the map's arena
    ParamIndex *index;  // first param of each name id, kept while a large block is filled
    int32_t count;
    int32_t capacity;
  } params;
  struct
  {
    uint32_t *data;
    int64_t count;
    IMemAlloc *alloc; // the tree allocator
    int64_t capacity;
  } pool;
  int32_t nameId;
  uint32_t flags;
};

// Global settings of the BLK store.
extern int blk_default_name_map_bits;   // 2: trees get 256 buckets
extern bool blk_fatal_on_missing_file;  // file not found by load by name
extern bool blk_fatal_on_load_error;    // parse and load errors
extern bool blk_fatal_on_type_error;    // type conflicts and type errors
extern bool blk_fatal_on_missing_param; // missing required params
extern bool blk_allow_type_change;      // setters may replace a param of another type

// The shared empty block: read-only stand-in for a missing sub-block.
extern DataBlock blk_empty_block;

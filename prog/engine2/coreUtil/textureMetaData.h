#pragma once
// Sampling and packing options of a texture, carried as a suffix of letter codes after a '?'
// in the texture's file name ("tex.dds?AcFs") or as params of a DataBlock.
#include <stdint.h>

class String;
class DataBlock;

struct TextureMetaData
{
  enum
  {
    ADDR_WRAP = 0,
    ADDR_MIRROR = 1,
    ADDR_CLAMP = 2,
    ADDR_BORDER = 3,
    ADDR_MIRROR_ONCE = 4,
  };
  enum
  {
    FILT_DEF = 0,
    FILT_SMOOTH = 1,
    FILT_BEST = 2,
    FILT_NONE = 3,
    FILT_POINT = 4,
    FILT_LINEAR = 5,
  };
  enum
  {
    AFUNC_MIN = 0,
    AFUNC_MUL = 1,
    AFUNC_DIV = 2,
    AFUNC_ABS = 3,
  };
  enum
  {
    FLG_NONPOW2 = 1,
    FLG_OPTIMIZE = 2,
    FLG_PACK = 4,
    FLG_OVERRIDE = 8,
    FLG_SUFFIX_D = 16, // carried only by the suffix code 'D'
  };

  uint16_t addrU : 4, addrV : 4, addrW : 4, hqMip : 4;
  uint8_t mqMip : 4, lqMip : 4;
  uint8_t aniFunc;
  uint16_t anisotropy;
  uint16_t flags;
  uint32_t borderColor;
  int16_t lodBias; // thousandths
  uint16_t texFilterMode : 4, mipFilterMode : 4, stubTexIdx : 4, filterLess : 1, filterGreater : 1, filterUnused : 2;
  char *baseTex; // private copy (string_allocator) or null

  TextureMetaData() : baseTex(nullptr) { defaults(); }
  ~TextureMetaData() { setBaseTex(nullptr); }
  TextureMetaData(const TextureMetaData &) = delete;
  TextureMetaData &operator=(const TextureMetaData &) = delete;

  // Resets every field to its default and frees baseTex.
  void defaults();
  void setBaseTex(const char *name);
  bool isValid() const;
  // Equal to the defaults (baseTex aside).
  bool isDefault() const;

  // The name without its suffix (metadata filled from it), or null when the suffix is invalid.
  // Without dest the text lives in a static string until the next call.
  const char *decodeFileName(const char *name, String *dest = nullptr);
  bool parseSuffix(const char *suffix, bool keep_base_name);
  static const char *stripFileName(const char *name, String *dest = nullptr);
  static const char *findBaseTexName(const char *name);
  // The name with the codes of the metadata appended, the name itself for default metadata,
  // null for invalid metadata.
  const char *encodeFileName(const char *name, String *dest = nullptr) const;

  // The DataBlock form (textureMetaDataBlk.cpp, library engine_config: link it to use these).
  void readBlk(const DataBlock &blk, const char *sub_block_name = nullptr);
  void writeBlk(DataBlock &blk) const;

  // Codes of the graphics layer.
  static int addrCode(int addr);
  static int texFilterCode(int filter);
  static int mipFilterCode(int filter);
};

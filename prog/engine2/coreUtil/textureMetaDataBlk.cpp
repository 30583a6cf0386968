// The DataBlock form of the texture options. It lives in engine_config, above the BLK
// store, so that the core itself does not link the BLK store.
#include "prog/engine2/coreUtil/textureMetaData.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <string.h>

namespace
{
// Each name's index equals its enum value ("clamp" is 2, ADDR_CLAMP), so writeBlk indexes these
// arrays by field value.
const char *const addr_names[] = {"wrap", "mirror", "clamp", "border", "mirrorOnce"};
const char *const filter_names[] = {"default", "smooth", "best", "none", "point", "linear"};
const char *const func_names[] = {"min", "mul", "div", "abs"};

// The match is exact and case-sensitive, and null text yields -1.
int name_index(const char *text, const char *const *names, int count)
{
  for (int i = 0; i < count; i++)
    if (text && strcmp(text, names[i]) == 0)
      return i;
  return -1;
}

void read_params(TextureMetaData &m, const DataBlock &b)
{
  // An absent key keeps def, but an unknown name is logged and becomes ADDR_WRAP rather than def.
  auto addr = [&](const char *key, int def) {
    const char *v = b.getStr(key, nullptr);
    if (!v)
      return def;
    int i = name_index(v, addr_names, 5);
    if (i < 0)
      debug("invalid addressing mode <%s>", v);
    return i < 0 ? int(TextureMetaData::ADDR_WRAP) : i;
  };
  // 'addr' sets all three axes first, so per-axis keys in the same block override it.
  int a = addr("addr", -1);
  if (a >= 0)
    m.addrU = m.addrV = m.addrW = a;
  m.addrU = addr("addrU", m.addrU);
  m.addrV = addr("addrV", m.addrV);
  m.addrW = addr("addrW", m.addrW);
  // Mip levels and stubTexIdx keep only their low four bits to fit the bit-fields, so 17 becomes
  // 1.
  m.hqMip = b.getInt("hqMip", m.hqMip) & 0xF;
  m.mqMip = b.getInt("mqMip", m.mqMip) & 0xF;
  m.lqMip = b.getInt("lqMip", m.lqMip) & 0xF;
  if (const char *f = b.getStr("aniFunc", nullptr))
  {
    int i = name_index(f, func_names, 4);
    if (i < 0)
      debug("invalid anisotropic function <%s>", f);
    // An unknown function name falls back to AFUNC_MIN, not to the default mul.
    m.aniFunc = uint8_t(i < 0 ? 0 : i);
  }
  m.anisotropy = uint16_t(b.getInt("anisotropy", m.anisotropy));
  auto filter = [&](const char *key, bool tex, int def) {
    const char *v = b.getStr(key, nullptr);
    if (!v)
      return def;
    int i = name_index(v, filter_names, 6);
    // Texture filtering refuses linear and mip filtering refuses smooth and best, as isValid does;
    // a refused or unknown name becomes FILT_DEF.
    bool allowed = i >= 0 && (tex ? i != TextureMetaData::FILT_LINEAR
                                  : i != TextureMetaData::FILT_SMOOTH && i != TextureMetaData::FILT_BEST);
    if (!allowed)
      debug("invalid filtering mode <%s> for %s", v, tex ? "tex" : "mip");
    return allowed ? i : int(TextureMetaData::FILT_DEF);
  };
  m.texFilterMode = filter("texFilterMode", true, m.texFilterMode);
  m.mipFilterMode = filter("mipFilterMode", false, m.mipFilterMode);
  m.borderColor = b.getE3dcolor("borderColor", E3DCOLOR{m.borderColor}).u;
  // The presence check lets an absent key keep the current bias; the block value is scaled into
  // thousandths, so 0.5 becomes 500.
  if (b.findParam("lodBias") >= 0)
    m.lodBias = int16_t(b.getReal("lodBias", 0) * 1000);
  m.stubTexIdx = b.getInt("stubTexIdx", m.stubTexIdx) & 0xF;
  auto flag = [&](const char *key, int bit) {
    // An absent key keeps the bit's current value.
    bool on = b.getBool(key, (m.flags & bit) != 0);
    m.flags = uint16_t(on ? (m.flags | bit) : (m.flags & ~bit));
  };
  flag("nonPow2", TextureMetaData::FLG_NONPOW2);
  flag("optimize", TextureMetaData::FLG_OPTIMIZE);
  flag("pack", TextureMetaData::FLG_PACK);
  flag("override", TextureMetaData::FLG_OVERRIDE);
  if (const char *base = b.getStr("baseTex", nullptr))
    m.setBaseTex(base);
}
} // namespace

void TextureMetaData::readBlk(const DataBlock &blk, const char *sub_block_name)
{
  defaults();
  read_params(*this, blk);
  // The sub-block is read after the outer block, so its parameters win.
  if (sub_block_name)
    if (const DataBlock *sub = blk.getBlockByName(sub_block_name))
      read_params(*this, *sub);
  // These are the same ordering clamps as the 'Q' suffix code.
  if (mqMip < hqMip)
    mqMip = hqMip;
  if (lqMip < mqMip)
    lqMip = mqMip;
  // An invalid result is kept and only logged.
  if (!isValid())
    debug("invalid TextureMetaData read from datablock");
}

void TextureMetaData::writeBlk(DataBlock &blk) const
{
  // Every parameter is removed first so no stale key survives; sub-blocks are not touched.
  while (blk.paramCount() > 0)
    blk.removeParamById(blk.paramCount() - 1);
  if (!isValid())
  {
    debug("cannot write invalid TextureMetaData to datablock");
    return;
  }
  if (addrU != ADDR_WRAP || addrV != ADDR_WRAP || addrW != ADDR_WRAP)
  {
    // Matching U and V use the shorter 'addr' form, which reads back correctly because readBlk
    // applies per-axis keys after 'addr'.
    if (addrU == addrV)
    {
      blk.setStr("addr", addr_names[addrU]);
      if (addrW != addrU)
        blk.setStr("addrW", addr_names[addrW]);
    }
    else
    {
      blk.setStr("addrU", addr_names[addrU]);
      blk.setStr("addrV", addr_names[addrV]);
      blk.setStr("addrW", addr_names[addrW]);
    }
  }
  if (hqMip > 0)
    blk.setInt("hqMip", hqMip);
  if (mqMip != 1)
    blk.setInt("mqMip", mqMip);
  if (lqMip != 2)
    blk.setInt("lqMip", lqMip);
  if (aniFunc != AFUNC_MUL)
    blk.setStr("aniFunc", func_names[aniFunc]);
  if (anisotropy != 1)
    blk.setInt("anisotropy", anisotropy);
  if (texFilterMode != FILT_DEF)
    blk.setStr("texFilterMode", filter_names[texFilterMode]);
  if (mipFilterMode != FILT_DEF)
    blk.setStr("mipFilterMode", filter_names[mipFilterMode]);
  if (borderColor != 0)
    blk.setE3dcolor("borderColor", E3DCOLOR{borderColor});
  if (lodBias != 0)
    blk.setReal("lodBias", float(lodBias) / 1000.f);
  if (stubTexIdx != 0)
    blk.setInt("stubTexIdx", stubTexIdx);
  if (flags & FLG_NONPOW2)
    blk.setBool("nonPow2", true);
  if (!(flags & FLG_OPTIMIZE))
    blk.setBool("optimize", false);
  if (!(flags & FLG_PACK))
    blk.setBool("pack", false);
  if (flags & FLG_OVERRIDE)
    blk.setBool("override", true);
  if (baseTex)
    blk.setStr("baseTex", baseTex);
}

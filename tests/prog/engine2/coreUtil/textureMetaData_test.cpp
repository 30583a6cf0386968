/*
 * Tests TextureMetaData's name-suffix codec: decodeFileName reads the one-letter codes after the
 * last '?' into the fields, encodeFileName writes them back in a fixed order, and writeBlk/readBlk
 * carry the same fields through a DataBlock. Each decode first resets every field, so one object
 * can be reused across calls and keeps nothing from an earlier name. The static helpers
 * stripFileName and findBaseTexName work on the name alone, without an object. Bad codes make
 * decode or encode return nullptr instead of a name.
 */
#include "prog/engine2/coreUtil/textureMetaData.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using TMD = TextureMetaData;

TEST(TextureMetaData, DecodeWithoutSuffixReturnsTheSameName)
{
  TMD m;
  m.addrU = TMD::ADDR_CLAMP;
  m.setBaseTex("x");
  const char *name = "a/b.dds";
  // Pointer comparison: a name without a suffix comes back as the same pointer, not as a copy.
  EXPECT_EQ(m.decodeFileName(name), name);
  EXPECT_TRUE(m.isDefault());
  // The reset also drops the base texture set before the call, so baseTex is null again.
  EXPECT_EQ(m.baseTex, nullptr);
  EXPECT_EQ(TMD::stripFileName(name), name);
  EXPECT_EQ(TMD::findBaseTexName(name), nullptr);
}

TEST(TextureMetaData, DecodeCodes)
{
  TMD m;
  String out;
  // With an out String the stripped name comes back as a new string, which STREQ then compares by
  // content.
  EXPECT_STREQ(m.decodeFileName("a.dds?Fs", &out), "a.dds");
  EXPECT_EQ(m.texFilterMode, TMD::FILT_SMOOTH);

  // Address letters go U, V, W, and a missing letter repeats the last one given, so "wc" gives
  // wrap, clamp, clamp.
  ASSERT_NE(m.decodeFileName("x?Awc"), nullptr);
  EXPECT_EQ(m.addrU, TMD::ADDR_WRAP);
  EXPECT_EQ(m.addrV, TMD::ADDR_CLAMP);
  EXPECT_EQ(m.addrW, TMD::ADDR_CLAMP);
  ASSERT_NE(m.decodeFileName("x?Ac"), nullptr);
  // Packs the three modes into one number so a single check covers all of them.
  EXPECT_EQ(m.addrU + m.addrV * 16 + m.addrW * 256, TMD::ADDR_CLAMP * (1 + 16 + 256));
  ASSERT_NE(m.decodeFileName("x?Amcb"), nullptr);
  EXPECT_EQ(m.addrW, TMD::ADDR_BORDER);

  // A single Q level sets the high, medium and low mip all at once.
  ASSERT_NE(m.decodeFileName("x?Q2"), nullptr);
  EXPECT_EQ(m.hqMip, 2);
  EXPECT_EQ(m.mqMip, 2);
  EXPECT_EQ(m.lqMip, 2);
  ASSERT_NE(m.decodeFileName("x?q1-3-2"), nullptr); // code letters in either case
  EXPECT_EQ(m.mqMip, 3);
  EXPECT_EQ(m.lqMip, 3);

  // The codes follow one another with no separators, so each code must know its own length for the
  // parse to find where the next code starts.
  ASSERT_NE(m.decodeFileName("dir/t.tga?Bff0000aaL-250Na8U07T0Z0P1DX1<>Mp"), nullptr);
  EXPECT_EQ(m.borderColor, 0xff0000aau);
  EXPECT_EQ(m.lodBias, -250);
  EXPECT_EQ(m.aniFunc, TMD::AFUNC_ABS);
  EXPECT_EQ(m.anisotropy, 8);
  EXPECT_EQ(m.stubTexIdx, 7);
  EXPECT_EQ(m.flags, TMD::FLG_NONPOW2 | TMD::FLG_OVERRIDE | TMD::FLG_SUFFIX_D);
  EXPECT_EQ(m.filterLess, 1);
  EXPECT_EQ(m.filterGreater, 1);
  EXPECT_EQ(m.mipFilterMode, TMD::FILT_POINT);

  // S takes the rest of the name, slashes included, as the base texture.
  ASSERT_NE(m.decodeFileName("x?NmSbase/tex.dds"), nullptr);
  EXPECT_EQ(m.anisotropy, 0);
  EXPECT_STREQ(m.baseTex, "base/tex.dds");
  EXPECT_STREQ(TMD::findBaseTexName("x?FsSbase/tex.dds"), "base/tex.dds");
  EXPECT_EQ(TMD::findBaseTexName("x?Fs"), nullptr);
  EXPECT_EQ(TMD::findBaseTexName("x?Fl"), nullptr);
  // Only the last '?' starts the suffix, so earlier ones stay in the name.
  EXPECT_STREQ(TMD::stripFileName("p?q?Fs"), "p?q");
}

TEST(TextureMetaData, InvalidSuffixes)
{
  TMD m;
  for (const char *bad : {"a.dds?Fl", "x?Nd0", "x?Sbase?tex", "x?Ms", "x?Mb", "x?B123", "x?Bxyz00000", "x?T2",
         "x?Q", "x?Q1-", "x?L", "x?A", "x?Ax", "x?Aw", "x?N", "x?U", "x?Na33", "x?N m", "x?Na70000", "x?L40000", "x?!"})
  {
    if (std::string(bad) == "x?Aw")
    {
      // The one entry in the list that must decode; every other entry must fail.
      EXPECT_NE(m.decodeFileName(bad), nullptr); // a single letter is enough
      continue;
    }
    // Streams the failing suffix into the message so the bad entry can be told apart.
    EXPECT_EQ(m.decodeFileName(bad), nullptr) << bad;
  }
}

TEST(TextureMetaData, EncodeRoundTrips)
{
  TMD m;
  const char *name = "tex.dds";
  // With every field at its default, the name comes back unchanged as the same pointer.
  EXPECT_EQ(m.encodeFileName(name), name);
  m.mqMip = 3;
  m.lqMip = 3;
  EXPECT_STREQ(m.encodeFileName(name), "tex.dds?Q0-3-3");
  m.lqMip = 2;
  // With the low level back at 2 the third part is dropped and only "Q0-3" is written.
  EXPECT_STREQ(m.encodeFileName(name), "tex.dds?Q0-3");

  for (const char *suffix : {"Fs", "Mn", "Fb", "Bff0000aaAb", "L-250", "L15", "Ac", "Awc", "Amcb", "Awwc", "Q2", "Q1-3-4",
         "Ni4", "Nd2", "Na0", "U07", "T0", "Z0", "P1", "D", "X1", "FpMlBdeadbeefL7AbwQ1-2-3Nd16U12T0Z0P1DX1Sbase.dds"})
  {
    std::string full = std::string("t.dds?") + suffix;
    TMD d;
    String stripped;
    // Decodes each suffix on a fresh object so no field carries over from the previous case.
    ASSERT_STREQ(d.decodeFileName(full.c_str(), &stripped), "t.dds") << suffix;
    String encoded;
    ASSERT_NE(d.encodeFileName("t.dds", &encoded), nullptr) << suffix;
    TMD again;
    // The encoded form need not equal the input, for example when the code order changes, so the
    // test checks that it is stable: decoding it and encoding again gives the same text.
    ASSERT_NE(again.decodeFileName(encoded.str()), nullptr) << encoded.str();
    String reencoded;
    EXPECT_STREQ(again.encodeFileName("t.dds", &reencoded), encoded.str()) << suffix;
    EXPECT_EQ(again.flags, d.flags);
    // Packs the three address modes into one number, since encode may write them in another form
    // than the input used.
    EXPECT_EQ(again.addrU * 256 + again.addrV * 16 + again.addrW, d.addrU * 256 + d.addrV * 16 + d.addrW);
  }
  // Canonical order of the codes.
  TMD d;
  ASSERT_NE(d.decodeFileName("t?X1AcFs"), nullptr);
  // Codes are read in any order but always written in a fixed one.
  EXPECT_STREQ(d.encodeFileName("t"), "t?FsAcX1");

  // Options that no code carries leave an empty suffix.
  TMD border;
  border.borderColor = 0xff0000aau;
  // A border colour alone writes no B code, leaving "t?" with an empty suffix.
  EXPECT_STREQ(border.encodeFileName("t"), "t?");

  TMD invalid;
  invalid.anisotropy = 40;
  // An anisotropy of 40 has no code, so encoding fails and returns nullptr.
  EXPECT_EQ(invalid.encodeFileName("t"), nullptr);
}

TEST(TextureMetaData, BlockRoundTripAndCodeTables)
{
  TMD m;
  ASSERT_NE(m.decodeFileName("t?AmcFsMlNd4Q1-2-3B000000ffL-500P1Sbase"), nullptr);
  DataBlock blk;
  blk.addInt("stale", 1);
  // writeBlk first clears the block, so the older "stale" param is removed.
  m.writeBlk(blk);
  EXPECT_EQ(blk.findParam("stale"), -1);
  EXPECT_STREQ(blk.getStr("addrU", ""), "mirror");
  EXPECT_STREQ(blk.getStr("aniFunc", ""), "div");
  TMD back;
  back.readBlk(blk);
  String a, b;
  // Compares the encoded forms rather than field by field: the block round trip must keep
  // everything that the suffix can carry.
  EXPECT_STREQ(back.encodeFileName("t", &a), m.encodeFileName("t", &b));

  DataBlock withSub;
  // "addr" sets all three address modes, and the "pc" sub-block then overrides only W.
  withSub.addStr("addr", "clamp");
  withSub.addStr("texFilterMode", "linear"); // not for textures
  withSub.addNewBlock("pc")->addStr("addrW", "border");
  TMD r;
  r.readBlk(withSub, "pc");
  EXPECT_EQ(r.addrU, TMD::ADDR_CLAMP);
  EXPECT_EQ(r.addrW, TMD::ADDR_BORDER);
  // The texFilterMode key is ignored in a block and the field stays at its default.
  EXPECT_EQ(r.texFilterMode, TMD::FILT_DEF);

  EXPECT_EQ(TMD::addrCode(TMD::ADDR_MIRROR_ONCE), 5);
  EXPECT_EQ(TMD::texFilterCode(TMD::FILT_NONE), 5);
  EXPECT_EQ(TMD::texFilterCode(TMD::FILT_POINT), 1);
  EXPECT_EQ(TMD::mipFilterCode(TMD::FILT_LINEAR), 3);
  EXPECT_EQ(TMD::mipFilterCode(TMD::FILT_NONE), 1);
}
} // namespace

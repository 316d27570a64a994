// Code page 437: known glyphs from every part of the table, the reverse map
// for typed characters, and UTF-8 output.
#include "base/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace dorvale {
namespace {

struct KnownGlyph {
  unsigned char byte;
  char32_t glyph;
};

TEST(Cp437Test, KnownGlyphs) {
  const KnownGlyph known[] = {
      {0, U' '},        {1, U'\u263A'},   {3, U'\u2665'},   {7, U'\u2022'},   {13, U'\u266A'},
      {16, U'\u25BA'},  {20, U'\u00B6'},  {21, U'\u00A7'},  {24, U'\u2191'},  {27, U'\u2190'},
      {31, U'\u25BC'},  {32, U' '},       {65, U'A'},       {126, U'~'},      {127, U'\u2302'},
      {128, U'\u00C7'}, {129, U'\u00FC'}, {142, U'\u00C4'}, {154, U'\u00DC'}, {158, U'\u20A7'},
      {159, U'\u0192'}, {165, U'\u00D1'}, {169, U'\u2310'}, {176, U'\u2591'}, {179, U'\u2502'},
      {186, U'\u2551'}, {191, U'\u2510'}, {196, U'\u2500'}, {197, U'\u253C'}, {201, U'\u2554'},
      {205, U'\u2550'}, {217, U'\u2518'}, {218, U'\u250C'}, {219, U'\u2588'}, {223, U'\u2580'},
      {224, U'\u03B1'}, {225, U'\u00DF'}, {227, U'\u03C0'}, {228, U'\u03A3'}, {230, U'\u00B5'},
      {234, U'\u03A9'}, {236, U'\u221E'}, {240, U'\u2261'}, {241, U'\u00B1'}, {246, U'\u00F7'},
      {248, U'\u00B0'}, {251, U'\u221A'}, {253, U'\u00B2'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const KnownGlyph& k : known)
    EXPECT_EQ(static_cast<std::uint32_t>(Cp437ToUnicode(k.byte)), static_cast<std::uint32_t>(k.glyph))
        << "byte " << int(k.byte);
}

TEST(Cp437Test, HighHalfRoundTripsAndIsDistinct) {
  std::set<char32_t> seen;
  for (int b = 128; b <= 255; ++b) {
    char32_t c = Cp437ToUnicode(static_cast<unsigned char>(b));
    EXPECT_GE(c, 0xA0u) << "byte " << b;
    EXPECT_TRUE(seen.insert(c).second) << "byte " << b << " repeats a glyph";
    EXPECT_EQ(UnicodeToCp437(c), std::optional<unsigned char>(b)) << "byte " << b;
  }
}

TEST(Cp437Test, ControlSymbolsAreDistinctFromTheHighHalf) {
  std::set<char32_t> high;
  for (int b = 128; b <= 255; ++b) high.insert(Cp437ToUnicode(static_cast<unsigned char>(b)));
  for (int b = 1; b < 32; ++b) {
    char32_t c = Cp437ToUnicode(static_cast<unsigned char>(b));
    EXPECT_GT(c, 0x7Fu) << "byte " << b << " must show a symbol, not a control code";
    EXPECT_EQ(high.count(c), 0u) << "byte " << b;
  }
}

TEST(Cp437Test, ReverseGivesOnlyPrintableBytes) {
  EXPECT_EQ(UnicodeToCp437(U'a'), std::optional<unsigned char>('a'));
  EXPECT_EQ(UnicodeToCp437(U'\u00E9'), std::optional<unsigned char>(0x82));
  EXPECT_EQ(UnicodeToCp437(U'\u03BC'), std::optional<unsigned char>(0xE6));
  // A typed heart must not become byte 3 (Ctrl-C), nor a house byte 127.
  EXPECT_EQ(UnicodeToCp437(U'\u2665'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'\u2302'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'\u0003'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), std::nullopt);  // the euro sign is not in the set
}

TEST(Cp437Test, Utf8OfEachWidth) {
  std::string s;
  AppendUtf8(s, U'A');
  AppendUtf8(s, U'\u00E9');
  AppendUtf8(s, U'\u2554');
  AppendUtf8(s, U'\U0001F600');
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80");
  EXPECT_EQ(Cp437ToUtf8("\x01Z\xC9"), "\xE2\x98\xBAZ\xE2\x95\x94");
}

}  // namespace
}  // namespace dorvale

#include "agent/foundation/VersionTag.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(VersionTag, WordFormRoundTrip) {
  VersionTag tag(5, 8);
  uint32_t word = tag.ToInt();
  EXPECT_EQ((word >> 16) & 0xFF, 5u);
  EXPECT_EQ(word >> 24, 8u);
  VersionTag back = VersionTag::FromInt(word);
  const uint8_t expected[4] = {'K', 'W', 5, 8};
  EXPECT_EQ(0, memcmp(back.Data(), expected, 4));
  EXPECT_EQ(back.GetKind(), 5);
  EXPECT_EQ(back.GetVersion(), 8);
}

TEST(VersionTag, PrefixLooksOnlyAtTheLetters) {
  EXPECT_TRUE(VersionTag(200, 255).HasPrefix());
  const uint8_t wrong[4] = {'K', 'X', 5, 8};
  EXPECT_FALSE(VersionTag::FromBytes(wrong).HasPrefix());
  VersionTag cleared(1, 1);
  cleared.Clear();
  EXPECT_FALSE(cleared.HasPrefix());
  EXPECT_EQ(cleared.ToInt(), 0u);
}

TEST(VersionTag, DefaultIsZeroUntilSet) {
  EXPECT_EQ(VersionTag::GetDefault(), 0u);
  VersionTag::SetDefault(11, 0);
  VersionTag def = VersionTag::FromInt(VersionTag::GetDefault());
  EXPECT_TRUE(def.HasPrefix());
  EXPECT_EQ(def.GetKind(), 11);
  EXPECT_EQ(def.GetVersion(), 0);
}

TEST(VersionTag, PipePacketWordBigEndianReversesTheBytes) {
  // A data packet's tag is written big-endian: version, kind, 'W', 'K' on the wire.
  uint32_t word = VersionTag(1, 1).ToInt();
  uint8_t wire[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
  const uint8_t expected[4] = {1, 1, 'W', 'K'};
  EXPECT_EQ(0, memcmp(wire, expected, 4));
}

#include "agent/foundation/HashText37.h"

#include <gtest/gtest.h>

TEST(HashText37, SampleTexts) {
  EXPECT_EQ(HashText37(QString()), QStringLiteral("0"));
  EXPECT_EQ(HashText37(QStringLiteral("A")), QStringLiteral("65"));
  EXPECT_EQ(HashText37(QStringLiteral("AB")), QStringLiteral("2471"));
  // 'A'*37^5 + ... wraps past 2^31: computed with 64-bit arithmetic and reduced.
  const QString serial = QStringLiteral("1A2B-3C4D");
  int64_t h = 0;
  for (QChar c : serial) h = static_cast<int32_t>(static_cast<uint32_t>(h) * 37u + c.unicode());
  EXPECT_EQ(HashText37(serial), QString::number(h));
  EXPECT_EQ(HashText37(QStringLiteral("ZZZZZZZZ")), QStringLiteral("-2009485520"));
  // Latin-1 codes above 127 count as negative bytes; characters beyond Latin-1 as 0.
  EXPECT_EQ(HashText37(QString(QChar(0xE9))), QStringLiteral("-23"));
  EXPECT_EQ(HashText37(QString(QChar(0x20AC))), QStringLiteral("0"));
  EXPECT_EQ(HashText37(QStringLiteral("A") + QChar(0x20AC)), QStringLiteral("2405"));
}

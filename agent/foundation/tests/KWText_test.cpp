#include <gtest/gtest.h>

#include <QTimeZone>
#include <cstring>
#include <limits>

#include "agent/foundation/KWDateTime.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"

namespace {

TEST(KWText, NumbersOfNegativeValuesRoundTrip) {
  EXPECT_EQ(NumberToString(static_cast<uint64_t>(static_cast<int64_t>(int32_t{-1}))),
            QStringLiteral("18446744073709551615"));
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"18446744073709551615", -1},
      {"9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"42", 42},
      {"007", 7},
      {"999999999999999999", 999999999999999999},
      {"+42", 42},
      {"-42", -42},
      {"12a", 0},
      {"18446744073709551616", 0},  // out of both ranges
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StringToInt64(c.text), c.value) << c.text;
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{-12345}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(StringToInt64(NumberToString(static_cast<uint64_t>(v))), v);
  }
}

TEST(KWText, FlagsIntegersDoubles) {
  for (const char* t : {"-0", "007", "5", "-123"}) EXPECT_TRUE(IsInteger(t)) << t;
  for (const char* t : {"", "-", "+1", " 1", "1.0", "1-"}) EXPECT_FALSE(IsInteger(t)) << t;
  EXPECT_EQ(BoolToString(true), QStringLiteral("1"));
  EXPECT_EQ(BoolToString(false), QStringLiteral("0"));
  EXPECT_TRUE(StringToBool("1"));
  EXPECT_TRUE(StringToBool("-1"));
  EXPECT_FALSE(StringToBool("true"));
  EXPECT_FALSE(StringToBool("2"));
  EXPECT_EQ(DoubleToString(0.5), QStringLiteral("0.50000000000000000000"));
  EXPECT_EQ(StringToDouble("2.5"), 2.5);
  EXPECT_EQ(StringToDouble("x"), 0.0);
  const uint64_t first = NextSequenceNumber();
  EXPECT_EQ(NextSequenceNumber(), first + 1);
}

TEST(KWText, TextHelpers) {
  EXPECT_EQ(ReplaceAll("aXbXc", "X", "--"), QStringLiteral("a--b--c"));
  EXPECT_EQ(StripTrailing("abcxx", "x"), QStringLiteral("abc"));
  EXPECT_EQ(StripTrailing("abc", ""), QStringLiteral("abc"));
  EXPECT_EQ(TrimBlanks("  a b\t "), QStringLiteral("a b\t"));
  QString t = "a\r\n\r\n";
  EXPECT_EQ(TrimLineEnds(t), QStringLiteral("a"));
  EXPECT_EQ(t, QStringLiteral("a"));
  t = "a\nb";
  EXPECT_EQ(TrimLineEnds(t), QStringLiteral("a\nb"));
  const QString sample = QString::fromUtf8("é€ a|𝄞");
  EXPECT_EQ(Utf8ToHex("é"), QStringLiteral("C3A9"));
  EXPECT_EQ(HexToUtf8(Utf8ToHex(sample)), sample);
  for (const char* bad : {"4a", "4", "ZZ"}) EXPECT_EQ(HexToUtf8(bad), QString()) << bad;
  char* c = ToUtf8CString(sample);
  EXPECT_EQ(std::strlen(c), static_cast<size_t>(sample.toUtf8().size()));
  delete[] c;
  EXPECT_EQ(Translate("Disque local"), QStringLiteral("Disque local"));
  EXPECT_EQ(CryptTypeName(1), QStringLiteral("KW3DES2"));
  EXPECT_EQ(CryptTypeName(2), QStringLiteral("KW3DESCBC"));
  EXPECT_EQ(CryptTypeName(7), QStringLiteral("NOT_CRYPTED"));
  EXPECT_EQ(CryptTypeFromName("KW3DESCBC"), 2);
  EXPECT_EQ(CryptTypeFromName("kw3des2"), 0);
}

TEST(KWText, SizeTexts) {
  struct Case {
    uint64_t bytes;
    int kind;
    const char* text;
  };
  const Case cases[] = {
      {999, 3, "999 o"},          {1000, 3, "0.977 Ko"},      {1024, 3, "1 Ko"},
      {1536, 3, "1.5 Ko"},        {1022976, 3, "999 Ko"},     {1022977, 3, "0.976 Mo"},
      {5000000000ULL, 3, "4.66 Go"}, {UINT64_MAX, 3, "1.64e+04 Po"}, {1536, 5, "1.50 Ko"},
      {0, 5, "0 o"},              {1536, 0, "1.5 Ko"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes, c.kind), QString(c.text)) << c.bytes;
  EXPECT_EQ(SizeRatioText(1024, 1536), QStringLiteral("1 Ko / 1.5 Ko"));
}

TEST(KWPath, PathTexts) {
  EXPECT_EQ(DirectoryOfPath("C:/a/b.txt"), QStringLiteral("C:/a/"));
  EXPECT_EQ(DirectoryOfPath("C:/a/b/"), QStringLiteral("C:/a/"));
  EXPECT_EQ(DirectoryOfPath("C:\\a\\b"), QStringLiteral("C:\\a\\"));
  EXPECT_EQ(DirectoryOfPath("C:/a\\b"), QStringLiteral("C:/"));
  EXPECT_EQ(DirectoryOfPath("file"), QString());
  EXPECT_EQ(FileNameOfPath("C:/a/"), QString());
  EXPECT_EQ(FileNameOfPath("C:/a/b.txt"), QStringLiteral("b.txt"));
  EXPECT_EQ(LastPathComponent("C:/a/b/"), QStringLiteral("b"));
  EXPECT_EQ(LastPathComponent("C:/a/b//"), QString());
  EXPECT_EQ(FileExtension("a.tar.gz"), QStringLiteral("gz"));
  EXPECT_EQ(FileExtension("a."), QString());
  EXPECT_EQ(FileExtension("dir.x/file"), QStringLiteral("x/file"));
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case c : {Case{"C:\\a\\..\\b", "C:/b/"}, Case{"C:/a//b/", "C:/a//b/"}, Case{"", "/"},
                       Case{"/x/./y", "/x/y/"}}) {
    QString p = c.in;
    CleanPath(p);
    EXPECT_EQ(p, QString(c.out)) << c.in;
  }
  EXPECT_EQ(ShortPathName("/a/b"), QStringLiteral("/a/b"));
  EXPECT_EQ(DriveTypeName("/"), QStringLiteral("Disque local"));
  EXPECT_EQ(DriveTypeName("/definitely/not/a/mount"), QString());
}

TEST(KWDateTime, TextsAndParsing) {
  const QDateTime when(QDate(2010, 5, 4), QTime(7, 8, 9));
  EXPECT_EQ(ParseDateTime("2010-05-04 07:08:09"), when);
  EXPECT_EQ(ParseDateTime("2010-05-04 7:08:09"), when);
  EXPECT_FALSE(ParseDateTime("2010-05-04T07:08:09").isValid());
  EXPECT_FALSE(ParseDateTime("").isValid());
  EXPECT_FALSE(ParseDateTime("2010-13-45 99:08:09").isValid());
  EXPECT_EQ(DateTimeText(when), QStringLiteral("2010-05-04 07:08:09"));
  EXPECT_EQ(ShortDateTimeText(when), QStringLiteral("04/05/10 07:08"));
  EXPECT_EQ(ParseDateTime(NowText()).isValid(), true);
}

TEST(KWDateTime, DurationsAndElapsed) {
  EXPECT_EQ(DurationText(59), QStringLiteral("59s"));
  EXPECT_EQ(DurationText(60), QStringLiteral("1m 0s"));
  EXPECT_EQ(DurationText(3600), QStringLiteral("1h 0m"));
  EXPECT_EQ(DurationText(90061), QStringLiteral("1j 1h"));
  EXPECT_EQ(DurationText(0), QStringLiteral("0s"));
  EXPECT_EQ(ElapsedText(qint64{249}), QStringLiteral("00:00:00"));
  EXPECT_EQ(ElapsedText(qint64{1249}), QStringLiteral("00:00:01"));
  EXPECT_EQ(ElapsedText(qint64{1250}), QStringLiteral("00:00:02"));
  EXPECT_EQ(ElapsedText(qint64{25} * 3600 * 1000), QStringLiteral("01:00:00"));
  EXPECT_EQ(ElapsedText(StartStopwatch()), QStringLiteral("00:00:00"));
}

TEST(KWDateTime, UtcOffsetsAndStamp) {
  EXPECT_EQ(MinutesFromUtcAt(QDateTime(QDate(2020, 1, 1), QTime(12, 0), Qt::UTC)), 0);
  const QTimeZone ahead(3600);  // a clock one hour ahead of UTC
  EXPECT_EQ(MinutesFromUtcAt(QDateTime(QDate(2020, 1, 1), QTime(12, 0), ahead)), -60);
  const QTimeZone behind(-5 * 3600);
  EXPECT_EQ(MinutesFromUtcAt(QDateTime(QDate(2020, 1, 1), QTime(12, 0), behind)), 300);
  const int day = CurrentDayOfWeek();
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 7);
  const QString stamp = UniqueStamp();
  ASSERT_EQ(stamp.size(), 16);
  EXPECT_EQ(stamp[0], QLatin1Char('#'));
  for (qsizetype i = 1; i < stamp.size(); ++i) {
    EXPECT_TRUE(stamp[i] >= QLatin1Char('P') && stamp[i] <= QLatin1Char('Y')) << stamp.toStdString();
  }
}

}  // namespace

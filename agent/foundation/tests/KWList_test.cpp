#include <gtest/gtest.h>

#include <random>

#include "agent/foundation/KWList.h"

namespace {

// Examples write "M" for the marker; expand it to its six characters.
QString Expand(const char* text) {
  QString out;
  for (const char* p = text; *p; ++p) {
    if (*p == 'M') {
      out.append(EmptyItemMarker());
    } else {
      out.append(QLatin1Char(*p));
    }
  }
  return out;
}

QStringList Items(std::initializer_list<const char*> items) {
  QStringList list;
  for (const char* i : items) list.append(Expand(i));
  return list;
}

TEST(KWList, MarkerIsTheSixLatin1Characters) {
  EXPECT_EQ(EmptyItemMarker().toString().toLatin1(), QByteArray("\xB5\x3F\xA3\xDE\xA4\x24"));
}

TEST(KWList, JoinAndSplitRoundTripTable) {
  struct Case {
    std::initializer_list<const char*> items;
    const char* joined;
  };
  const Case cases[] = {
      {{""}, "M"},          {{"a", "b"}, "a:b"},       {{"a", "", "b"}, "a:M:b"},
      {{"", ""}, "M:M"},    {{"a:b"}, "a::b"},         {{":a"}, "M::a"},
      {{"a:"}, "a::M"},     {{":"}, "M::M"},           {{"a::b"}, "a::::b"},
      {{"a", ":b"}, "a:M::b"}, {{"a:", "b"}, "a::M:b"},
  };
  for (const Case& c : cases) {
    const QStringList items = Items(c.items);
    EXPECT_EQ(JoinList(items, ':'), Expand(c.joined)) << c.joined;
    EXPECT_EQ(SplitList(Expand(c.joined), ':'), items) << c.joined;
  }
  EXPECT_EQ(JoinList({}, ':'), QString());
}

TEST(KWList, SplitReadsTextsJoinNeverWrites) {
  struct Case {
    const char* text;
    std::initializer_list<const char*> items;
  };
  const Case cases[] = {
      {"", {""}},          {"a:", {"a", ""}},     {":a", {"", "a"}},
      {"a:::b", {"a:", "b"}}, {"::a", {":a"}},    {"a::", {"a:"}},
      {"M", {""}},         {"MaM", {"a"}},        {":::", {":", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitList(Expand(c.text), ':'), Items(c.items)) << c.text;
  }
}

TEST(KWList, RoundTripOfAwkwardItemsWithEverySeparator) {
  const QStringList items = {QString(), QStringLiteral("|x|"), QStringLiteral("||"),
                             QStringLiteral("a=b"), QStringLiteral("\n\n"),
                             QStringLiteral("é€𝄞"), QStringLiteral("x") + EmptyItemMarker().toString() + "y"};
  for (char s : {'|', ',', '\n', '=', ':', '\t'}) {
    EXPECT_EQ(SplitList(JoinList(items, s), s), items) << int(s);
  }
}

TEST(KWList, StripEmptyMarkerAndLengthPrefixed) {
  QString t = Expand("MabM");
  StripEmptyMarker(t);
  EXPECT_EQ(t, QStringLiteral("ab"));
  t = Expand("M");
  StripEmptyMarker(t);
  EXPECT_EQ(t, QString());

  EXPECT_EQ(SplitLengthPrefixed("3:abc:2:de", ':'), QStringList({"abc", "de"}));
  EXPECT_EQ(SplitLengthPrefixed("3:abc:", ':'), QStringList({"abc"}));
  EXPECT_TRUE(SplitLengthPrefixed("abc", ':').isEmpty());
  // A length past the end takes what is there; a bad one reads as 0.
  EXPECT_EQ(SplitLengthPrefixed("9:ab", ':'), QStringList({"ab"}));
  EXPECT_EQ(SplitLengthPrefixed("x:ab", ':'), QStringList({""}));
}

// The format read one character at a time, as plainly as it is defined.
QStringList PlainSplit(const QString& text, QChar s) {
  const auto strip = [](QString item) {
    StripEmptyMarker(item);
    return item;
  };
  QStringList items;
  QString item;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != s) {
      item.append(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == s) {
      item.append(s);
      ++i;
    } else {
      items.append(strip(item));
      item.clear();
    }
  }
  items.append(strip(item));
  return items;
}

TEST(KWList, SplitMatchesThePlainReadingOfRandomTexts) {
  // Texts from short to longer than the split's memory blocks, dense in
  // separators, pairs and markers, so every chunk and block edge is crossed.
  std::mt19937 random(20100504);
  const QString pieces[] = {"a", "bc", "é", "|", "||", "|||", EmptyItemMarker().toString(),
                            QString(5000, QChar('x'))};
  for (int round = 0; round < 400; ++round) {
    QString text;
    const int count = static_cast<int>(random() % (round < 300 ? 40 : 2000));
    for (int i = 0; i < count; ++i) {
      const auto pick = random() % 100;
      text += pieces[pick == 0 ? 7 : pick % 7];
    }
    const QStringList items = SplitList(text, '|');
    ASSERT_EQ(items, PlainSplit(text, QChar('|'))) << text.left(200).toStdString();
    for (const QString& item : items) {
      ASSERT_FALSE(item.isNull());
      ASSERT_EQ(item.utf16()[item.size()], u'\0');
    }
  }
}

TEST(KWList, SplitItemsAreIndependentStrings) {
  QStringList items = SplitList(QStringLiteral("alpha|be||ta|gamma"), '|');
  ASSERT_EQ(items, QStringList({"alpha", "be|ta", "gamma"}));
  items[0].append(QString(100, QChar('!')));
  items[1][0] = QChar('B');
  EXPECT_EQ(items, QStringList({"alpha" + QString(100, QChar('!')), "Be|ta", "gamma"}));

  // An item that outlives its list grows and shrinks like any string.
  QString kept = SplitList(QStringLiteral("one|two|three"), '|')[1];
  kept.prepend(QStringLiteral(">>"));
  kept.append(QStringLiteral("<<"));
  EXPECT_EQ(kept, QStringLiteral(">>two<<"));
  kept.chop(2);
  EXPECT_EQ(kept, QStringLiteral(">>two"));
  EXPECT_EQ(kept.utf16()[kept.size()], u'\0');
}

}  // namespace

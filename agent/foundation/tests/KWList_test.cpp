#include <gtest/gtest.h>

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

}  // namespace

// JSON text to variants and back, in the protocol's text form.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <limits>

#include "foundation/jsonette/Jsonette.h"

namespace {

using Jsonette::JsonToQVariant;
using Jsonette::QVariantToJson;

// Each case pairs a value with its exact text, so spacing and member order are checked along with
// content. The 64-bit limits show that integers are written from their own type and not by way of
// a double, which would round them.
TEST(Jsonette, WritesTheProtocolTextForm) {
  JsonMembers reply;
  reply.Add("Return", QVariant()).Add("Details", "Invalid json data.");
  // The members are deliberately not in alphabetical order: sorting would put Action before Handle
  // and fail the comparison.
  JsonMembers data;
  data.Add("Handle", "12.0000002A").Add("Action", "Notify")
      .Add("Parameters", QVariant::fromValue(JsonMembers().Add("identifier", "@A\\B:c").Add(
                             "value", QVariantList{1, "x", true})));
  // A JsonMembers inside another has to be wrapped with QVariant::fromValue, as QVariant has no
  // implicit conversion from it.
  JsonMembers notify;
  notify.Add("LoomApi", "OperateRemoteDataPeer").Add("Data", QVariant::fromValue(data));
  struct Case {
    QVariant value;
    QByteArray text;
  } cases[] = {
      {QVariant::fromValue(reply), R"({"Return": null, "Details": "Invalid json data."})"},
      {QVariant::fromValue(notify),
       R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": "12.0000002A", "Action": "Notify", )"
       R"("Parameters": {"identifier": "@A\\B:c", "value": [1, "x", true]}}})"},
      {QVariantMap{{"b", 2}, {"a", QVariantMap()}}, R"({"a": {}, "b": 2})"},
      {QVariantHash{{"z", QVariantList()}, {"y", QVariant()}}, R"({"y": null, "z": []})"},
      {QString::fromUtf8("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\xe2\x82\xac"),
       "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\xe2\x82\xac\""},
      {QString(), "\"\""},
      {std::numeric_limits<qlonglong>::min(), "-9223372036854775808"},
      {std::numeric_limits<qulonglong>::max(), "18446744073709551615"},
      {3.5, "3.5"},
      {std::numeric_limits<double>::infinity(), "null"},
      {false, "false"},
      {QStringList{"a"}, R"(["a"])"},
      {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC), R"("2026-01-02T03:04:05.000Z")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QVariantToJson(c.value), c.text) << c.text.constData();
}

// One document covers the accepted forms, then a list of broken texts and the depth limit cover
// refusal.
TEST(Jsonette, ReadsByTheTypeLibrarysRule) {
  bool ok = false;
  QVariant v = JsonToQVariant(QByteArray(R"( {"i": 7, "big": 4294967296, "neg": -2147483648,
      "huge": 123456789012345678901, "d": 2.5e1, "s": "a\tb)" "\x01" R"(c\u00e9\ud83d\ude00\ud800x",
      "n": null, "l": [true, false, {}], "dup": 1, "dup": 2} )"),
                              &ok);
  ASSERT_TRUE(ok);
  QVariantMap m = v.toMap();
  // The types step up with size: 7 fits an int, 4294967296 is 2 to the power 32 and needs a
  // qlonglong, -2147483648 is the smallest int, and 21 digits are beyond a qlonglong and give a
  // double.
  EXPECT_EQ(m["i"].typeId(), QMetaType::Int);
  EXPECT_EQ(m["big"].typeId(), QMetaType::LongLong);
  EXPECT_EQ(m["big"].toLongLong(), 4294967296LL);
  EXPECT_EQ(m["neg"].typeId(), QMetaType::Int);
  EXPECT_EQ(m["huge"].typeId(), QMetaType::Double);
  EXPECT_EQ(m["d"].toDouble(), 25.0);
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the c would become part of it.
  EXPECT_EQ(m["s"].toString(), QString::fromUtf8("a\tb\x01" "c\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx"));
  // Has to come before m["n"], which would itself insert a missing name with an invalid value.
  EXPECT_TRUE(m.contains("n"));
  EXPECT_FALSE(m["n"].isValid());
  EXPECT_EQ(m["l"].toList(), (QVariantList{true, false, QVariantMap()}));
  EXPECT_EQ(m["dup"].toInt(), 2);

  for (const char* bad : {"", "{", R"({"a" 1})", "[1,]", "01", "1.", "-", "tru", R"("\q")",
                          R"("open)", "{} x", R"({"a": 1,})", "\"\\u12\""}) {
    JsonToQVariant(QByteArray(bad), &ok);
    EXPECT_FALSE(ok) << bad;
  }
  // A null and a refused text both give an invalid QVariant, so `ok` is what separates them.
  EXPECT_FALSE(JsonToQVariant(QByteArray("null"), &ok).isValid());
  EXPECT_TRUE(ok);
  // The brackets balance, so the depth limit of 256 is the only reason to refuse this text.
  QByteArray deep(300, '[');
  deep += QByteArray(300, ']');
  JsonToQVariant(deep, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace

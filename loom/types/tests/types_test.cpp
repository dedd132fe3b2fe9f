/*
 * Checks the value types behind shared variables: identifiers and their text form, sets of
 * identifiers, and the object view of a map or hash. The identifier tests go from text to parts
 * and back, then through QVariant and the JSON writer, and expect the same spelling after each
 * route. The object tests write through setProperty and read the result with ToVariant(). The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <QVariantMap>

#include "foundation/jsonette/Jsonette.h"
#include "loom/types/VariableIdentifier.h"
#include "loom/types/VariableIdentifiers.h"
#include "loom/types/VariantObject.h"

TEST(VariableIdentifierTest, TextFormRoundTrips) {
  struct Case {
    const char* text;
    const char* package;
    const char* name;
  } cases[] = {
      {"@Hoardline\\Triggers:show", "Hoardline\\Triggers", "show"},
      {"@App:settings.volume", "App", "settings.volume"},
      {"@A:b:c", "A:b", "c"},  // the last colon separates
      {"@:x", "", "x"},
  };
  for (const Case& c : cases) {
    VariableIdentifier id(c.text);
    EXPECT_EQ(id.GetPackage(), QString::fromUtf8(c.package)) << c.text;
    EXPECT_EQ(id.GetName(), QString::fromUtf8(c.name)) << c.text;
    EXPECT_EQ(id.ToString(), QString::fromUtf8(c.text));
    EXPECT_EQ(QString(id), QString::fromUtf8(c.text));
    EXPECT_EQ(VariableIdentifier(QVariant(QString::fromUtf8(c.text))), id);
    // The two-part constructor takes the name first and the package second, the reverse of the
    // text: "c" and "A:b" give "@A:b:c". Equal identifiers must also hash alike, or lookups in a
    // QHash would miss them.
    EXPECT_EQ(VariableIdentifier(id.GetName(), id.GetPackage()), id);
    EXPECT_EQ(VariableIdentifier(id.GetName(), id.GetPackage()).GetHash(), id.GetHash());
  }
  EXPECT_NE(VariableIdentifier("@A:b"), VariableIdentifier("@A:c"));
  EXPECT_NE(VariableIdentifier("@A:b"), VariableIdentifier("@B:b"));
  EXPECT_EQ(QVariant(VariableIdentifier("@A:b")).toString(), QString("@A:b"));
}

// The JSON writer stands below this library and knows no identifier: a variant
// that holds one still comes out as its text form, not as null.
TEST(VariableIdentifierTest, HeldInAVariantWritesAsItsTextInJson) {
  const QVariant held = QVariant::fromValue(VariableIdentifier("@Hoardline\\Triggers:show"));
  EXPECT_EQ(held.toString(), QString("@Hoardline\\Triggers:show"));
  // The text holds one backslash; JSON escapes it as two, which the C++ literal spells as four.
  EXPECT_EQ(Jsonette::QVariantToJson(held), QByteArray("\"@Hoardline\\\\Triggers:show\""));
  QVariantMap map;
  map["id"] = held;
  EXPECT_EQ(Jsonette::QVariantToJson(map), QByteArray("{\"id\": \"@Hoardline\\\\Triggers:show\"}"));
}

TEST(VariableIdentifiersTest, AssignAndToString) {
  VariableIdentifiers ids;
  ids.Assign("@A:x, @A:y,@A:x", ",");
  // Three texts give two entries: the blank after the first comma is dropped and the second "@A:x"
  // is a duplicate.
  EXPECT_EQ(ids.size(), 2);
  EXPECT_TRUE(ids.contains(VariableIdentifier("@A:x")));
  EXPECT_TRUE(ids.contains(VariableIdentifier("@A:y")));
  const QStringList parts = ids.ToString(",").split(",");
  EXPECT_EQ(parts.size(), 2);
  EXPECT_TRUE(parts.contains("@A:x"));
  VariableIdentifiers other(QList<VariableIdentifier>{"@A:x"});
  EXPECT_TRUE(ids != other);
  // Now both sets hold the same two identifiers, listed in another order, which must not count as
  // a difference.
  other = QList<VariableIdentifier>{"@A:y", "@A:x"};
  EXPECT_FALSE(ids != other);
}

TEST(VariantObjectTest, MapMembersAreProperties) {
  VariantObject obj(QVariantMap{{"name", "disk"}, {"size", 12}});
  EXPECT_EQ(obj.property("name").toString(), QString("disk"));
  EXPECT_EQ(obj.property("size").toInt(), 12);
  obj.setProperty("size", 13);
  const QVariantMap back = obj.ToVariant().toMap();
  EXPECT_EQ(back.value("size").toInt(), 13);
  EXPECT_EQ(back.value("name").toString(), QString("disk"));
  VariantObject copy(obj);
  EXPECT_EQ(copy.property("size").toInt(), 13);
}

TEST(VariantObjectTest, EveryMemberComesBack) {
  // Members no dynamic property can carry: one named like QObject's own
  // property and one holding an invalid value.
  const QVariantMap members{{"objectName", 5}, {"empty", QVariant()}, {"size", 12}};
  for (const QVariant& value : {QVariant(members), QVariant(QVariantHash(members.cbegin(), members.cend()))}) {
    VariantObject obj(value);
    // Before any write the value must come back unchanged, so objectName is still the number 5 and
    // not a string.
    EXPECT_EQ(obj.ToVariant(), value);
    obj.setProperty("size", QVariant());  // written invalid: still a member
    obj.setProperty("added", "x");
    obj.setProperty("objectName", "renamed");
    const QVariantMap back = obj.ToVariant().toMap();
    // The keys of a QMap are sorted, so the list can be compared directly even when the source was
    // a hash.
    EXPECT_EQ(back.keys(), (QStringList{"added", "empty", "objectName", "size"}));
    EXPECT_FALSE(back.value("size").isValid());
    EXPECT_EQ(back.value("objectName"), QVariant("renamed"));
    EXPECT_EQ(back.value("added"), QVariant("x"));
    EXPECT_EQ(VariantObject(obj).ToVariant().typeId(), value.typeId());
  }
}

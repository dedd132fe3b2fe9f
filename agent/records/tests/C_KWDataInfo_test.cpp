/*
 * Drives the text form of records end to end: the header is written and parsed, parts and records
 * are serialized, and the factory rebuilds them from that text. A fixture registers a small test
 * record under type code 0 and captures log lines, so a text starting with "type=0" passes through
 * the shared base routines and then the test record's own child and metadata methods. The
 * remaining tests pin the rules for paths, flags, comparison, sources and copies. Registration and
 * log sink are process-wide, so the fixture sets both before a test and replaces them afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWDataWithName.h"
#include "agent/records/C_KWDisplayInfo.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWVersionInfo.h"

namespace {

// A concrete named record standing in for the local file record (type 0), with
// one field of its own, so the shared routines can be driven end to end.
class TestFileRecord : public C_KWDataWithName {
 public:
  TestFileRecord() = default;
  // Clone relies on this copy; m_special has to be carried by hand here, since the base copies
  // only its own part.
  TestFileRecord(const TestFileRecord& other) : C_KWDataWithName(other), m_special(other.m_special) {}
  int32_t GetType() const override { return 0; }
  bool SupportsOperation(int32_t code) const override { return code == 1 || code == 4; }
  I_KWDataInfo* Clone() const override { return new TestFileRecord(*this); }
  QString GetChildFLU() const override {
    C_KWFLU flu;
    flu.AddValue("name", GetName());
    flu.AddValue("special", QString::number(m_special));
    return flu.GetFLUString();
  }
  // Accepts form 1 only, and parses the whole text before the first assignment, so a refused text
  // leaves name and m_special as they were.
  bool ImportChild(const QString& text, int32_t form) override {
    if (form != 1) return false;
    C_KWFLU flu;
    if (flu.SetFLUString(text) != 0) return false;
    SetName(flu.GetValue("name"));
    // toInt answers 0 for a missing or non-numeric value, so such a text is still accepted.
    m_special = flu.GetValue("special").toInt();
    return true;
  }
  // The leading "2|" selects the keyed layout in which GetMetadataType looks up "type", as in
  // "2|#type=2|10|#;", which gives 10.
  QString MakeMetaData() const override {
    C_KWFLU flu;
    flu.AddValue("type", "0");
    flu.AddValue("special", QString::number(m_special));
    return "2|" + flu.GetFLUString();
  }
  // Parses its argument as bare FLU text: the "2|" that MakeMetaData writes in front is not
  // removed here.
  bool RestoreFromMetaData(const QString& meta) override {
    C_KWFLU flu;
    if (flu.SetFLUString(meta) != 0) return false;
    m_special = flu.GetValue("special").toInt();
    return true;
  }
  int m_special = 0;
};

// A record without a name (as the mail and contacts records are).
class TestPlainRecord : public C_KWDataInfo {
 public:
  int32_t GetType() const override { return 1; }
  bool SupportsOperation(int32_t) const override { return false; }
  I_KWDataInfo* Clone() const override { return nullptr; }
  QString GetChildFLU() const override { return QString(); }
  bool ImportChild(const QString&, int32_t) override { return true; }
  QString MakeMetaData() const override { return QString(); }
  bool RestoreFromMetaData(const QString&) override { return true; }
};

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory's entry for code 0 outlives the test, which is why TearDown registers
    // C_KWDataFileInfo there again.
    ASSERT_TRUE(C_KWDataUtils::RegisterClass(0, [] { return static_cast<I_KWSerialize*>(new TestFileRecord); }));
    // The sink captures this fixture, so it must be replaced in TearDown before the fixture is
    // destroyed.
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& t) { log.append(t); });
  }
  void TearDown() override {
    KWSetLogSink({});
    C_KWDataUtils::RegisterClass(0, [] { return static_cast<I_KWSerialize*>(new C_KWDataFileInfo); });
  }
  // Checks that success and a non-null result go together, then hands the new object to the
  // caller, who owns it.
  std::unique_ptr<I_KWSerialize> Create(const QString& text) {
    I_KWSerialize* out = reinterpret_cast<I_KWSerialize*>(this);  // must be reset
    const bool ok = C_KWDataUtils::CreateFromSerialized(text, &out);
    EXPECT_EQ(ok, out != nullptr);
    return std::unique_ptr<I_KWSerialize>(out);
  }
  QStringList log;
};

TEST(SerialHeader, WritesAndReadsTheHeader) {
  // Version 0 is left out together with the closing bar; a non-zero version is written with both.
  EXPECT_EQ(MakeSerialHeader(101, 0), QStringLiteral("type=101"));
  EXPECT_EQ(MakeSerialHeader(22, 1), QStringLiteral("type=22|ver=1|"));
  EXPECT_EQ(GetSerialType("type=101|a|b"), 101);
  EXPECT_EQ(GetSerialType("type=7"), 7);
  // -5 means the text does not begin with a type; a type that is there but is not a number, or
  // overflows 32 bits, reads as 0 instead.
  EXPECT_EQ(GetSerialType("x|type=7"), -5);
  EXPECT_EQ(GetSerialType(""), -5);
  EXPECT_EQ(GetSerialType("type=abc|x"), 0);
  EXPECT_EQ(GetSerialType("type=99999999999|x"), 0);
  EXPECT_EQ(GetSerialVersion("type=22|ver=1|x"), 1);
  // The version counts only when a bar closes it, so a header cut right after the digit reads as
  // version 0.
  EXPECT_EQ(GetSerialVersion("type=22|ver=1"), 0);
  EXPECT_EQ(GetSerialVersion("|ver=1|"), 0);

  int32_t type = -1, version = -1;
  // Parsing cuts the header off the caller's string in place and leaves the body, here from "#a=1"
  // on.
  QString text = "type=22|ver=1|#a=1|b|#;";
  ASSERT_TRUE(ParseSerialHeader(text, type, version));
  EXPECT_EQ(type, 22);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(text, QStringLiteral("#a=1|b|#;"));
  text = "type=3|abc|def";
  ASSERT_TRUE(ParseSerialHeader(text, type, version));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(text, QStringLiteral("abc|def"));
  text = "type=3";
  // Set to a value the text does not hold, to show that a refused header, one with no bar after
  // the type, changes neither the text nor the type.
  type = 9;
  EXPECT_FALSE(ParseSerialHeader(text, type, version));
  EXPECT_EQ(text, QStringLiteral("type=3"));
  EXPECT_EQ(type, 9);
}

TEST_F(Records, DisplayAndVersionPartsRoundTripThroughTheFactory) {
  C_KWDisplayInfo empty;
  EXPECT_EQ(empty.Serialize(), QString());
  C_KWDisplayInfo iconOnly(QString(), 3);
  EXPECT_EQ(iconOnly.Serialize(), QStringLiteral("type=22|ver=1|#ico=1|3|#;"));
  C_KWDisplayInfo captioned(QString::fromUtf8("Boîte | #;"), 0);
  // Lengths count UTF-8 bytes: the caption has 10 characters, but its accented letter takes two
  // bytes, giving 11. The length, not the delimiters, ends the value, so "|" and "#;" may stand
  // inside it unescaped.
  EXPECT_EQ(captioned.Serialize(), QString::fromUtf8("type=22|ver=1|#caption=11|Boîte | #;|#ico=1|0|#;"));
  C_KWDisplayInfo negative("n", -2);
  for (const C_KWDisplayInfo* d : {&iconOnly, &captioned, &negative}) {
    auto made = Create(d->Serialize());
    auto* back = dynamic_cast<C_KWDisplayInfo*>(made.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetCaption(), d->GetCaption());
    EXPECT_EQ(back->GetIcon(), d->GetIcon());
  }

  C_KWVersionInfo zero;
  // Zeros are written out here, whereas an empty display part serializes to an empty string.
  EXPECT_EQ(zero.Serialize(), QStringLiteral("type=23|ver=1|#nbV=1|0|#sV=1|0|#vID=1|0|#;"));
  // The size does not fit in 32 bits, so a narrowing on either side of the round trip would show.
  C_KWVersionInfo some(-1, 123456789012345LL);
  auto made = Create(some.Serialize());
  auto* back = dynamic_cast<C_KWVersionInfo*>(made.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetVersionCount(), -1);
  EXPECT_EQ(back->GetVersionsSize(), 123456789012345LL);
  EXPECT_EQ(back->Serialize(), some.Serialize());

  // Only version 1 texts are read; a refused text leaves the fields as they were.
  C_KWVersionInfo kept(4, 5);
  EXPECT_FALSE(kept.Unserialize("type=23|ver=2|#nbV=1|9|#;"));
  EXPECT_FALSE(kept.Unserialize("type=23|#nbV=1|9|#;"));
  // The version is right here; the text is refused for its type, 22 where this class reads 23.
  EXPECT_FALSE(kept.Unserialize("type=22|ver=1|#nbV=1|9|#;"));
  EXPECT_EQ(kept.GetVersionCount(), 4);
  C_KWDisplayInfo keptDisplay("c", 1);
  EXPECT_FALSE(keptDisplay.Unserialize("type=22|#caption=1|x|#;"));
  EXPECT_EQ(keptDisplay.GetCaption(), QStringLiteral("c"));
}

TEST_F(Records, FactoryRefusesUnknownAndUnbuiltCodes) {
  for (const char* text : {"type=115|x", "type=24|ver=1|#a=1|b|#;", "", "no header", "type=999|ver=1|#;",
                           "type=-5|x"}) {
    log.clear();
    EXPECT_EQ(Create(text), nullptr) << text;
    EXPECT_TRUE(log.isEmpty()) << text;
  }
  // A code the factory knows whose class is not part of the build is logged.
  log.clear();
  EXPECT_EQ(Create("type=18|ver=1|#id=1|x|#;"), nullptr);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].contains("C_KWDataContainer"));
  EXPECT_FALSE(C_KWDataUtils::RegisterClass(24, nullptr));
  // The text itself is readable, so the refusal comes from the null result pointer alone.
  EXPECT_FALSE(C_KWDataUtils::CreateFromSerialized("type=22|ver=1|#ico=1|1|#;", nullptr));
}

TEST_F(Records, RecordRoundTripThroughTheFactory) {
  TestFileRecord record;
  record.SetFullPath(QString::fromUtf8("/docs/été|#;.txt"));
  record.SetSize(UINT64_MAX);
  record.SetDate("2010-05-04 07:08:09");
  // Bit 40 lies beyond 32 bits and is lost if attributes pass through an int.
  record.SetAttributes(0x20 | 0x4000 | (uint64_t{1} << 40));
  record.SetVaultID(200001);
  record.SetApp("mail");
  // m_special is still 0 here, so the metadata says 0 while the child text will say 42. The 42
  // expected after the round trip shows that the child's value is the one that stands.
  record.SetMeta(record.MakeMetaData());
  record.SetVersionInfo(new C_KWVersionInfo(3, 4096));
  record.GetDisplayInfo()->SetIcon(7);
  record.m_special = 42;

  const QString text = record.Serialize();
  EXPECT_TRUE(text.startsWith("type=0|ver=1|#id="));
  auto made = Create(text);
  auto* back = dynamic_cast<TestFileRecord*>(made.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Serialize(), text);
  EXPECT_EQ(back->GetID(), record.GetID());
  EXPECT_EQ(back->GetName(), QString::fromUtf8("été|#;.txt"));
  EXPECT_EQ(back->GetPath(), QStringLiteral("/docs/"));
  EXPECT_EQ(back->GetSize(), UINT64_MAX);
  EXPECT_EQ(back->GetHash(), record.GetHash());
  EXPECT_EQ(back->GetAttributes(), record.GetAttributes());
  EXPECT_EQ(back->GetVaultID(), 200001);
  EXPECT_EQ(back->GetApp(), QStringLiteral("mail"));
  EXPECT_EQ(back->GetMeta(), record.GetMeta());
  ASSERT_NE(back->GetVersionInfo(), nullptr);
  EXPECT_EQ(back->GetVersionInfo()->GetVersionCount(), 3);
  EXPECT_EQ(back->GetDisplayInfo()->GetIcon(), 7);
  // No caption was set: it follows the name given through SetFullPath.
  EXPECT_EQ(back->GetDisplayInfo()->GetCaption(), QString::fromUtf8("été|#;.txt"));
  EXPECT_EQ(back->m_special, 42);
  EXPECT_TRUE(back->IsSame(&record));
}

TEST_F(Records, DefaultRecordTextAndMalformedTexts) {
  TestFileRecord record;
  const QString text = record.Serialize();
  // The default vault ID, -1, is written as an unsigned 64-bit number, 2^64 - 1 with its 20
  // digits, and must read back as -1.
  EXPECT_TRUE(text.contains("#vault=20|18446744073709551615|"));
  EXPECT_TRUE(text.contains("#app=1|-|"));
  // Parts without a value are left out of the text rather than written empty.
  for (const char* key : {"#meta=", "#version=", "#display=", "#id=", "#path="}) {
    EXPECT_FALSE(text.contains(key)) << key;
  }
  auto made = Create(text);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<TestFileRecord*>(made.get())->GetVaultID(), -1);

  // Refused by the record: another version, a cut FLU, a legacy list this class
  // does not read, a type code that is not a number (read as 0).
  for (const char* bad : {"type=0|ver=2|#a=1|b|#;", "type=0|ver=1|#child=10|#special=", "type=0|a|b",
                          "type=zero|ver=1|#child=5|#;"}) {
    // The cut texts promise more than they hold: "#child=10" is followed by 9 characters,
    // "#child=5" by 2.
    EXPECT_EQ(Create(bad), nullptr) << bad;
  }
  // A cut "child" length is refused, but an out-of-range vault number only reads as 0.
  TestFileRecord target;
  // The child text "#special=1|9|#;" is exactly the 15 characters announced, so it is whole and
  // reaches ImportChild.
  EXPECT_TRUE(target.Unserialize("type=0|ver=1|#vault=30|999999999999999999999999999999|#child=15|#special=1|9|#;|#;"));
  // 0 and not the default -1: the field was read and its number overflowed, which differs from a
  // field that is absent.
  EXPECT_EQ(target.GetVaultID(), 0);
  EXPECT_EQ(target.m_special, 9);
}

TEST_F(Records, PathRules) {
  TestPlainRecord plain;
  plain.SetPath("a");
  EXPECT_EQ(plain.GetPath(), QStringLiteral("a/"));
  // An empty path is ignored, so the earlier one stays.
  plain.SetPath("");
  EXPECT_EQ(plain.GetPath(), QStringLiteral("a/"));
  plain.SetPath("/x//y");
  EXPECT_EQ(plain.GetPath(), QStringLiteral("/x/y/"));
  // Three slashes end as two, which is what one pass replacing "//" by "/" leaves.
  plain.SetPath("///");
  EXPECT_EQ(plain.GetPath(), QStringLiteral("//"));

  struct Case {
    const char* full;
    const char* path;
    const char* name;
    const char* id;
  };
  // A bare name gets the path "/", a trailing slash is dropped so that the last folder becomes the
  // name, and "/" alone leaves path, name and ID empty.
  for (const Case c : {Case{"/a/b/c.txt", "/a/b/", "c.txt", "/a/b/c.txt"}, Case{"c.txt", "/", "c.txt", "/c.txt"},
                       Case{"/a/b/", "/a/", "b", "/a/b"}, Case{"/", "", "", ""},
                       Case{"//srv//share/f", "/srv/share/", "f", "/srv/share/f"}}) {
    TestFileRecord r;
    r.SetFullPath(c.full);
    EXPECT_EQ(r.GetPath(), QString(c.path)) << c.full;
    EXPECT_EQ(r.GetName(), QString(c.name)) << c.full;
    EXPECT_EQ(r.GetID(), QString(c.id)) << c.full;
    EXPECT_EQ(r.GetFullPath(), QString(c.path) + c.name) << c.full;
  }
  TestFileRecord named;
  named.SetName("n");
  named.SetPath("/x");
  EXPECT_EQ(named.GetPath(), QStringLiteral("/x/"));
  EXPECT_EQ(named.GetID(), QStringLiteral("/x/n"));
  // On a named record SetPath keeps doubled slashes, unlike the plain record above and unlike
  // SetFullPath.
  named.SetPath("//x//");
  EXPECT_EQ(named.GetPath(), QStringLiteral("//x//"));
  named.GetDisplayInfo()->SetCaption("shown");
  // A caption set explicitly survives a change of name.
  named.SetName("other");
  EXPECT_EQ(named.GetDisplayInfo()->GetCaption(), QStringLiteral("shown"));
  // With no hash set, GetHash answers with the date.
  named.SetDate("2020-01-01 00:00:00");
  EXPECT_EQ(named.GetHash(), QStringLiteral("2020-01-01 00:00:00"));
}

TEST_F(Records, FlagsSameAndMetadataType) {
  TestFileRecord r;
  // The int -1 is sign-extended to 64 bits, so all 64 attribute bits are set.
  r.SetFlag(-1, true);
  EXPECT_EQ(r.GetAttributes(), UINT64_MAX);
  r.SetFlag(0x20, false);
  EXPECT_FALSE(r.HasFlag(0x20));
  r.SetAttributes(uint64_t{1} << 40);
  // The smallest int widens to bits 31 to 63, which include bit 40; 0x7FFFFFFF covers only bits 0
  // to 30. Sharing one bit with the mask is enough for HasFlag.
  EXPECT_TRUE(r.HasFlag(-2147483647 - 1));
  EXPECT_FALSE(r.HasFlag(0x7FFFFFFF));

  TestFileRecord a, b;
  a.SetFullPath("/x/f");
  b.SetFullPath("/x/f");
  // Version details do not count in IsSame, while the vault ID changed below does.
  b.SetVersionInfo(new C_KWVersionInfo(1, 1));
  EXPECT_TRUE(a.IsSame(&b));
  EXPECT_FALSE(a.IsSame(nullptr));
  EXPECT_FALSE(a.IsSameHash(nullptr));
  b.SetVaultID(5);
  EXPECT_FALSE(a.IsSame(&b));

  struct Case {
    const char* meta;
    int type;
  };
  // -2 stands for no readable type: layout 1 needs more fields than the type itself, layout 2
  // needs a "type" key, and layout 3 is not read.
  for (const Case c : {Case{"1|12|a|b|c|d|e|f", 12}, Case{"2", -2}, Case{"3|x|", -2}, Case{"1|12", -2},
                       Case{"2|#type=2|10|#;", 10}, Case{"2|#other=1|x|#;", -2}, Case{"", -2}}) {
    EXPECT_EQ(C_KWDataUtils::GetMetadataType(c.meta), c.type) << c.meta;
  }
}

TEST_F(Records, SetSourceAndCopies) {
  TestFileRecord source;
  source.SetFullPath("/src/file.txt");
  source.SetSize(10);
  source.SetDate("2011-01-01 00:00:00");
  source.SetHash("h");
  source.SetVaultID(7);
  source.m_special = 5;
  // Must follow the assignment of m_special, so that the metadata carries the 5 expected of the
  // target.
  source.SetMeta(source.MakeMetaData());
  source.SetVersionInfo(new C_KWVersionInfo(2, 20));

  TestFileRecord target;
  target.SetName("file.txt");
  // With -1 as the second argument the target ends up with the source's own vault ID, 7.
  EXPECT_TRUE(target.SetSource(&source, -1));
  EXPECT_EQ(target.GetVaultID(), 7);
  EXPECT_EQ(target.GetHash(), QStringLiteral("h"));
  EXPECT_EQ(target.GetID(), QStringLiteral("/src/file.txt"));
  EXPECT_EQ(target.m_special, 5);
  ASSERT_NE(target.GetSource(), nullptr);
  ASSERT_NE(target.GetVersionInfo(), nullptr);
  // A null source is reported as false, yet it still clears the source held before.
  EXPECT_FALSE(target.SetSource(nullptr, 3));
  EXPECT_EQ(target.GetSource(), nullptr);

  // The target holds no source of its own at this point, so the chain to be copied is one record
  // deep.
  source.SetSource(&target, 9);
  TestFileRecord copy(source);
  EXPECT_EQ(copy.Serialize(), source.Serialize());
  ASSERT_NE(copy.GetSource(), nullptr);
  // The copy must hold its own source and version objects: equal text with different pointers
  // shows they were duplicated, not shared.
  EXPECT_NE(copy.GetSource(), source.GetSource());
  EXPECT_NE(copy.GetVersionInfo(), source.GetVersionInfo());
}

}  // namespace

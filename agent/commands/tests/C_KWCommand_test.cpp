/*
 * Pins the byte format of C_KWCommand and its behaviour on damaged input. Messages are built field
 * by field, compared with hand-written bytes, parsed back and read through the typed getters;
 * broken buffers go through the same parser to show what is refused and what is only marked as
 * damaged. Most cases share a fixture that sets the version tag and collects the error lines the
 * parser logs. The last case needs a process where that tag was never set, and starts this program
 * again when it has to.
 */
#include "agent/commands/C_KWCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDisplayInfo.h"
#include "agent/foundation/VersionTag.h"
#include "platform/Process.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes a copy, so the bytes stay valid when the command is changed or destroyed afterwards.
Bytes BytesOf(const I_KWCommand& cmd) {
  return Bytes(cmd.GetBuffer(), cmd.GetBuffer() + cmd.GetLength());
}

// A header of 33 bytes with the prefix and the given command id, then `fields`.
Bytes Message(uint32_t id, const Bytes& fields) {
  // Two prefix letters, the version tag 11 and 0, the reply byte, then the command id with its
  // high byte first: 10066 is 0x2752 and gives 00 00 27 52. The tag must match the one set in
  // SetUp, or comparisons with built messages fail.
  Bytes b = {'K',        'W', 11, 0, 0, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8),
             uint8_t(id)};
  // Nine bytes are written above; the other 24 are the sender, connect and request ids, eight
  // bytes each, left at zero.
  b.resize(33, 0);
  b.insert(b.end(), fields.begin(), fields.end());
  return b;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VersionTag::SetDefault(11, 0);
    // Keeps only level 1 lines of category 2048, so other logging does not disturb the counts. The
    // sink holds a pointer to this fixture, which is why TearDown must replace it before the
    // fixture goes.
    KWSetLogSink([this](int level, uint32_t category, uint32_t, const QString& text) {
      if (level == 1 && category == 2048) errors.push_back(text);
    });
  }
  void TearDown() override { KWSetLogSink({}); }
  std::vector<QString> errors;
};

TEST_F(CommandTest, FieldByFieldBytesAndRoundTrip) {
  C_KWCommand ids(10066);
  ids.AddULong32(15000);
  // One type byte, then the value with its high byte first: 15000 is 0x3A98. With the header that
  // makes 33 + 5 = 38 bytes.
  Bytes expected = Message(10066, {0x04, 0x00, 0x00, 0x3A, 0x98});
  EXPECT_EQ(BytesOf(ids), expected);
  EXPECT_EQ(ids.GetLength(), 38u);

  // Every field type, with routing ids, survives a parse of its bytes.
  C_KWCommand all(15224);
  // Every byte of the sender and connect ids is different, so a swapped byte or a mixed-up id
  // would show.
  all.SetSenderID(0x0102030405060708ull);
  all.SetConnectID(0x1112131415161718ull);
  all.SetRequestID(0xFFFFFFFFFFFFFFFFull);
  all.AddShort(-2);
  all.AddUShort(65535);
  all.AddLong32(-70000);
  all.AddULong32(4000000000u);
  all.AddLong64(-5000000000ll);
  all.AddULong64(18446744073709551615ull);
  all.AddBool(true);
  all.AddString("dossier/été");
  all.AddString(QStringLiteral("Boîte"));
  // The zero in the middle shows that binary data goes by its length and does not stop at a zero
  // as text does.
  const char bin[] = {1, 0, 2};
  all.AddBinary(bin, 3);
  all.AddDouble(1.0);
  all.SetReply(3);

  const Bytes wire = BytesOf(all);
  // Reply code 3 is stored with the top bit as the reply flag, 0x80 | 3 = 0x83. Then come the id
  // 15224 as 0x3B78 and the sender id, high byte first.
  const Bytes head = {'K', 'W', 11, 0, 0x83, 0x00, 0x00, 0x3B, 0x78, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), wire.begin()));
  // Doubles go the other way round from the integers: 1.0 is 0x3FF0000000000000 and is stored low
  // byte first.
  const Bytes tailDouble = {0x0A, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_TRUE(std::equal(tailDouble.begin(), tailDouble.end(), wire.end() - 9));

  C_KWCommand back(wire.data(), uint32_t(wire.size()));
  ASSERT_EQ(back.GetFieldCount(), 11u);
  EXPECT_TRUE(back.IsEqual(&all));
  EXPECT_EQ(BytesOf(back), wire);
  EXPECT_EQ(back.GetCommandID(), 15224u);
  EXPECT_EQ(back.GetSenderID(), 0x0102030405060708ull);
  EXPECT_EQ(back.GetConnectID(), 0x1112131415161718ull);
  EXPECT_EQ(back.GetRequestID(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(back.IsReply());
  EXPECT_EQ(back.GetReplyCode(), 3);

  int16_t s = 0;
  uint16_t us = 0;
  int32_t l = 0;
  uint32_t ul = 0;
  int64_t ll = 0;
  uint64_t ull = 0;
  bool b = false;
  QString text;
  QByteArray raw;
  double d = 0;
  EXPECT_TRUE(back.GetShort(0, s));
  EXPECT_EQ(s, -2);
  EXPECT_TRUE(back.GetUShort(1, us));
  EXPECT_EQ(us, 65535);
  EXPECT_TRUE(back.GetLong32(2, l));
  EXPECT_EQ(l, -70000);
  EXPECT_TRUE(back.GetULong32(3, ul));
  EXPECT_EQ(ul, 4000000000u);
  EXPECT_TRUE(back.GetLong64(4, ll));
  EXPECT_EQ(ll, -5000000000ll);
  EXPECT_TRUE(back.GetULong64(5, ull));
  EXPECT_EQ(ull, 18446744073709551615ull);
  EXPECT_TRUE(back.GetBool(6, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(back.GetString(7, text));
  EXPECT_EQ(text, QStringLiteral("dossier/été"));
  EXPECT_TRUE(back.GetStringData(8, raw));
  // GetStringData returns the UTF-8 bytes as sent, so the accented letter takes two of them, where
  // GetString decodes the text.
  EXPECT_EQ(raw, QByteArray("Bo\xC3\xAEte"));
  EXPECT_TRUE(back.GetBinary(9, raw));
  EXPECT_EQ(raw, QByteArray(bin, 3));
  EXPECT_TRUE(back.GetDouble(10, d));
  EXPECT_EQ(d, 1.0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CommandTest, SmallFieldEncodings) {
  // Each case adds one field to an empty command and gives its exact bytes. A null text is written
  // like an empty one, text ends at its first zero even if the QString goes on, and an empty
  // binary still carries its four length bytes.
  struct Case {
    const char* name;
    void (*add)(C_KWCommand&);
    Bytes field;
  } cases[] = {
      {"empty text", [](C_KWCommand& c) { c.AddString(""); }, {0x08, 0x00}},
      {"null text",
       [](C_KWCommand& c) { c.AddString(static_cast<const char*>(nullptr)); },
       {0x08, 0x00}},
      {"text cut at a zero",
       [](C_KWCommand& c) { c.AddString(QString::fromUtf8("a\0b", 3)); },
       {0x08, 'a', 0x00}},
      {"empty binary", [](C_KWCommand& c) { c.AddBinary(nullptr, 0); }, {0x09, 0, 0, 0, 0}},
      {"bool false", [](C_KWCommand& c) { c.AddBool(false); }, {0x07, 0x00}},
      {"short", [](C_KWCommand& c) { c.AddShort(-1); }, {0x01, 0xFF, 0xFF}},
      {"double 1.0",
       [](C_KWCommand& c) { c.AddDouble(1.0); },
       {0x0A, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
  };
  for (const Case& c : cases) {
    C_KWCommand cmd(1);
    c.add(cmd);
    EXPECT_EQ(BytesOf(cmd), Message(1, c.field)) << c.name;
    C_KWCommand back(cmd.GetBuffer(), cmd.GetLength());
    EXPECT_EQ(back.GetFieldCount(), 1u) << c.name;
  }
  C_KWCommand text(1);
  text.AddString("");
  // Starts non-empty, as does the byte array below, so an empty result proves that the getter
  // wrote to it.
  QString out = "x";
  EXPECT_TRUE(text.GetString(0, out));
  EXPECT_TRUE(out.isEmpty());
  C_KWCommand bin(1);
  bin.AddBinary(nullptr, 0);
  QByteArray raw = "x";
  EXPECT_TRUE(bin.GetBinary(0, raw));
  EXPECT_TRUE(raw.isEmpty());
}

TEST_F(CommandTest, ReadersRefuseWrongTypeAndIndexLeavingOutput) {
  C_KWCommand cmd(1);
  cmd.AddULong32(7);
  int32_t l = 42;
  // Signed and unsigned fields of the same width are distinct types: the getter compares the type
  // and does not convert.
  EXPECT_FALSE(cmd.GetLong32(0, l));
  EXPECT_EQ(l, 42);
  // Index 1 is one past the only field.
  uint32_t ul = 42;
  EXPECT_FALSE(cmd.GetULong32(1, ul));
  EXPECT_EQ(ul, 42u);
  QString s = "keep";
  EXPECT_FALSE(cmd.GetString(0, s));
  EXPECT_EQ(s, "keep");
}

TEST_F(CommandTest, CorruptedMessagesAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* log;
  } cases[] = {
      {"empty", {}, "Reception d'un buffer de taille invalide"},
      {"32 bytes",
       [] {
         // The header alone is 33 bytes; without its last byte it is one short of the smallest
         // message accepted.
         Bytes b = Message(1, {});
         b.pop_back();
         return b;
       }(),
       "Reception d'un buffer de taille invalide"},
      {"no prefix",
       [] {
         // The fields behind the bad prefix are well formed, so a field count of 0 shows that they
         // are not walked at all.
         Bytes b = Message(1, {4, 0, 0, 0, 1, 7, 1});
         b[0] = 'X';
         return b;
       }(),
       "Entête de buffer invalide"},
      {"second letter wrong",
       [] {
         Bytes b = Message(1, {});
         b[1] = 'w';
         return b;
       }(),
       "Entête de buffer invalide"},
  };
  for (const Case& c : cases) {
    errors.clear();
    // Starts with an id, a sender and a field, to tell apart what a refused buffer clears (the
    // fields) and what it leaves (the ids).
    C_KWCommand cmd(77);
    cmd.SetSenderID(5);
    cmd.AddBool(true);
    EXPECT_FALSE(cmd.Parse(c.bytes.data(), uint32_t(c.bytes.size()))) << c.name;
    EXPECT_EQ(cmd.GetFieldCount(), 0u) << c.name;
    EXPECT_EQ(cmd.GetCommandID(), 77u) << c.name;  // a refused buffer keeps the old ids
    EXPECT_EQ(cmd.GetSenderID(), 5u) << c.name;
    // The length follows the refused buffer, although nothing was read from it.
    EXPECT_EQ(cmd.GetLength(), c.bytes.size()) << c.name;
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0], QStringLiteral("   -Error-") + QString::fromUtf8(c.log)) << c.name;
    // A refused buffer can still be given fields without harm.
    cmd.AddULong32(1);
  }
}

TEST_F(CommandTest, DamagedFieldsKeepSizeZeroAndTheWalkGoesOn) {
  // Each case: the field area, the type of every indexed field with its size, and
  // the error line, if any. A bool true follows every damage that leaves bytes to
  // walk, to show the fields after it are still read.
  struct Case {
    const char* name;
    Bytes fields;
    // Size 0 marks a damaged field. After an unknown type or a cut value the walk resumes right
    // behind the type byte, so leftover bytes are taken as types themselves: in "ulong32 cut", 04
    // lacks two of its four bytes and the two zeros become two fields of type 0. After a wrong
    // binary length it resumes behind the four length bytes.
    std::vector<std::pair<uint8_t, uint32_t>> index;
    const char* log;
  } cases[] = {
      {"type 0", {0x00, 0x07, 1}, {{0, 0}, {7, 1}}, nullptr},
      {"type 11", {0x0B, 0x07, 1}, {{11, 0}, {7, 1}}, nullptr},
      {"type 255", {0xFF, 0x07, 1}, {{255, 0}, {7, 1}}, nullptr},
      {"type byte alone", {0x07, 1, 0x05}, {{7, 1}, {5, 0}}, nullptr},
      {"text without zero", {0x08, 'a', 'b'}, {{8, 0}, {'a', 0}, {'b', 0}},
       "COMMANDE : Chaine sans caractere terminateur trouvé"},
      {"binary without length", {0x09, 0, 0, 0}, {{9, 0}},
       "COMMANDE : Données binaires sans taille spécifiée"},
      {"binary lying by one", {0x09, 0, 0, 0, 3, 1, 2}, {{9, 0}, {1, 0}, {2, 0}},
       "COMMANDE : Données binaire de taille superieur au buffer"},
      {"binary length huge", {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 1}, {{9, 0}, {7, 1}},
       "COMMANDE : Données binaire de taille superieur au buffer"},
      {"ulong32 cut", {0x07, 1, 0x04, 0, 0}, {{7, 1}, {4, 0}, {0, 0}, {0, 0}},
       "COMMANDE : Champ tronqué"},
      {"double cut", {0x0A, 0, 0}, {{10, 0}, {0, 0}, {0, 0}}, "COMMANDE : Champ tronqué"},
  };
  for (const Case& c : cases) {
    errors.clear();
    Bytes wire = Message(15220, c.fields);
    C_KWCommand cmd;
    ASSERT_TRUE(cmd.Parse(wire.data(), uint32_t(wire.size()))) << c.name;
    EXPECT_EQ(cmd.GetCommandID(), 15220u) << c.name;
    ASSERT_EQ(cmd.GetFieldCount(), c.index.size()) << c.name;
    for (uint32_t i = 0; i < c.index.size(); ++i) {
      EXPECT_EQ(cmd.GetFieldType(i), c.index[i].first) << c.name << " field " << i;
      EXPECT_EQ(cmd.GetFieldSize(i), c.index[i].second) << c.name << " field " << i;
    }
    if (c.log) {
      // Only the first line is compared, since leftover bytes read as types can be damaged in turn
      // and log more.
      ASSERT_GE(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0], QStringLiteral("   -Error-") + QString::fromUtf8(c.log)) << c.name;
    } else {
      EXPECT_TRUE(errors.empty()) << c.name;
    }
    // A damaged field reads as nothing (a damaged binary as empty); the bool after
    // it reads as written.
    for (uint32_t i = 0; i < c.index.size(); ++i) {
      if (c.index[i].second != 0) continue;
      int16_t sh = 0;
      uint32_t u = 0;
      double d = 0;
      bool v = false;
      QString text;
      QByteArray raw;
      // The chain stops at the first getter that succeeds, so false means that each of them
      // refused the field. GetBinary is checked apart because it succeeds on a damaged binary and
      // gives empty data.
      bool read = cmd.GetShort(i, sh) || cmd.GetULong32(i, u) || cmd.GetDouble(i, d) ||
                  cmd.GetBool(i, v) || cmd.GetString(i, text);
      EXPECT_FALSE(read) << c.name << " field " << i;
      if (c.index[i].first == 9) {
        EXPECT_TRUE(cmd.GetBinary(i, raw) && raw.isEmpty()) << c.name;
      }
    }
    const auto& last = c.index.back();
    // Holds only for the cases that end in an intact bool; "type byte alone", for example, ends in
    // a damaged field and is skipped.
    if (last.first == 7 && last.second == 1) {
      bool v = false;
      EXPECT_TRUE(cmd.GetBool(uint32_t(c.index.size() - 1), v) && v) << c.name;
    }
    (void)cmd.ToString();
  }
}

TEST_F(CommandTest, TruncationsOfAGoodMessageNeverReadPastTheEnd) {
  C_KWCommand cmd(15224);
  cmd.AddString("abc");
  cmd.AddBinary("xyz", 3);
  cmd.AddULong64(9);
  cmd.AddDouble(2.5);
  // The whole message is 33 + 5 + 8 + 9 + 9 = 64 bytes, so the cuts below run from 0 to 63 and
  // fall inside the header and inside each kind of field used here.
  Bytes wire = BytesOf(cmd);
  // Only a cut inside the header is refused; a cut inside a field leaves that field
  // damaged, and no reader reaches past the end.
  for (size_t n = 0; n < wire.size(); ++n) {
    Bytes cut(wire.begin(), wire.begin() + n);  // exact-size heap copy: ASan sees overruns
    C_KWCommand back;
    // 33 is the first length accepted: a header without fields is a complete message.
    EXPECT_EQ(back.Parse(cut.data(), uint32_t(n)), n >= 33) << n;
    (void)back.ToString();
  }
  // Flipping any single byte of the field area either parses or is refused, never crashes.
  for (size_t i = 33; i < wire.size(); ++i) {
    // Zero or 0xFF may equal the byte already there, but the XOR with a non-zero mask always
    // changes it: the text type 0x08 becomes 0x52.
    for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(wire[i] ^ 0x5A)}) {
      Bytes bad = wire;
      bad[i] = v;
      C_KWCommand back(bad.data(), uint32_t(bad.size()));
      (void)back.ToString();
    }
  }
}

TEST_F(CommandTest, ParseAcceptsHeaderOnlyAndExactBinary) {
  Bytes header = Message(10066, {});
  C_KWCommand cmd;
  EXPECT_TRUE(cmd.Parse(header.data(), 33));
  EXPECT_EQ(cmd.GetFieldCount(), 0u);
  EXPECT_EQ(cmd.GetCommandID(), 10066u);

  // The length 2 matches the two bytes left exactly, the good side of the limit that "binary lying
  // by one" crosses. The command is reused: each Parse replaces the fields of the one before, so
  // index 0 is the new binary.
  Bytes exact = Message(1, {0x09, 0, 0, 0, 2, 0xAA, 0xBB});
  EXPECT_TRUE(cmd.Parse(exact.data(), uint32_t(exact.size())));
  QByteArray raw;
  EXPECT_TRUE(cmd.GetBinary(0, raw));
  EXPECT_EQ(raw, QByteArray("\xAA\xBB"));
  // Any non-zero byte reads as true.
  Bytes b = Message(1, {0x07, 0x02});
  bool v = false;
  EXPECT_TRUE(cmd.Parse(b.data(), uint32_t(b.size())));
  EXPECT_TRUE(cmd.GetBool(0, v));
  EXPECT_TRUE(v);
}

TEST_F(CommandTest, CapacityDoublesAndRecoversFromZero) {
  C_KWCommand cmd(1);
  EXPECT_EQ(cmd.GetCapacity(), 512u);
  std::vector<char> big(600, 'x');
  cmd.AddBinary(big.data(), 600);
  // The field needs 33 + 1 + 4 + 600 = 638 bytes, more than 512, so one doubling is enough.
  EXPECT_EQ(cmd.GetCapacity(), 1024u);

  Bytes forty = Message(1, {0x07, 1, 0x02, 0, 1, 0x07, 0});
  ASSERT_EQ(forty.size(), 40u);
  // A parsed command starts with a capacity of just its 40 bytes. The next field needs 45, which
  // doubles it to 80.
  C_KWCommand parsed(forty.data(), 40);
  parsed.AddULong32(3);
  EXPECT_EQ(parsed.GetCapacity(), 80u);
  EXPECT_EQ(parsed.GetFieldCount(), 4u);

  C_KWCommand empty;
  EXPECT_FALSE(empty.Parse(nullptr, 0));
  // Doubling zero gives zero, so growth from here needs a starting size of its own or it would
  // loop for ever.
  EXPECT_EQ(empty.GetCapacity(), 0u);
  empty.AddULong32(3);  // must terminate
  // Five bytes are the new field alone: the refused buffer had length 0, so there is no header in
  // front of it.
  EXPECT_GE(empty.GetCapacity(), 5u);
  EXPECT_EQ(empty.GetFieldCount(), 1u);

  // A command built without an id has no buffer, so the setters must not write into a header; the
  // length stays 0.
  C_KWCommand shell;
  shell.SetCommandID(5);
  shell.SetSenderID(9);
  EXPECT_FALSE(shell.IsReply());
  EXPECT_EQ(shell.GetLength(), 0u);
}

TEST_F(CommandTest, ReplyFlagAndHeaderSetters) {
  C_KWCommand cmd(20);
  cmd.SetReply(5);
  EXPECT_EQ(cmd.GetBuffer()[4], 0x85);
  EXPECT_TRUE(cmd.IsReply());
  EXPECT_EQ(cmd.GetReplyCode(), 5);
  cmd.SetReply(200);
  // The code has seven bits, as the eighth is the flag: 200 is 0xC8 and comes back as 0x48, or 72.
  EXPECT_EQ(cmd.GetReplyCode(), 200 & 0x7F);
  cmd.ClearReply();
  EXPECT_FALSE(cmd.IsReply());

  // A command with id 0 does not take a reply flag, so the byte stays 0.
  C_KWCommand zero(0);
  zero.SetReply(5);
  EXPECT_EQ(zero.GetBuffer()[4], 0);

  // Reset keeps the routing ids; the tag follows the process default.
  cmd.SetRequestID(0xABCDEF);
  cmd.AddBool(true);
  cmd.Reset(21);
  EXPECT_EQ(cmd.GetLength(), 33u);
  EXPECT_EQ(cmd.GetFieldCount(), 0u);
  // Parsing the bytes again shows that the ids are in the buffer that would be sent, not just in
  // the object's members.
  C_KWCommand back(cmd.GetBuffer(), cmd.GetLength());
  EXPECT_EQ(back.GetRequestID(), 0xABCDEFu);
  EXPECT_EQ(back.GetCommandID(), 21u);
  cmd.SetCommandID(22);
  EXPECT_EQ(C_KWCommand(cmd.GetBuffer(), cmd.GetLength()).GetCommandID(), 22u);
}

TEST_F(CommandTest, ObjectsTravelAsTheirText) {
  C_KWDisplayInfo display(QStringLiteral("Boîte de réception"), 7);
  C_KWCommand cmd(15208);
  cmd.AddObject(&display);
  // A null object is written as an empty text, so it still takes an index and the number after it
  // stays at 2.
  cmd.AddObject(nullptr);
  cmd.AddULong32(1);
  C_KWCommand back(cmd.GetBuffer(), cmd.GetLength());
  std::unique_ptr<I_KWSerialize> object;
  ASSERT_TRUE(back.GetObject(0, object));
  // Only borrows the object, which `object` still owns. The failed reads below must leave it in
  // place, or this pointer would dangle.
  auto* read = dynamic_cast<C_KWDisplayInfo*>(object.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetCaption(), display.GetCaption());
  EXPECT_EQ(read->GetIcon(), 7);
  QString empty = "x";
  EXPECT_TRUE(back.GetString(1, empty));
  EXPECT_TRUE(empty.isEmpty());
  // An empty text or a field of another type makes no object and leaves the output.
  EXPECT_FALSE(back.GetObject(1, object));
  EXPECT_FALSE(back.GetObject(2, object));
  EXPECT_EQ(object.get(), read);
}

TEST_F(CommandTest, Equality) {
  C_KWCommand a(9), b(9);
  a.AddString("x");
  b.AddString("x");
  // The reply flag is not part of the comparison, while a different number of fields or a
  // different value is.
  b.SetReply(1);
  EXPECT_TRUE(a.IsEqual(&b));
  b.AddBool(false);
  EXPECT_FALSE(a.IsEqual(&b));
  C_KWCommand z(0);
  // A command with id 0 is equal to nothing, not even to itself.
  EXPECT_FALSE(z.IsEqual(&z));
  C_KWCommand c(9);
  c.AddString("y");
  EXPECT_FALSE(a.IsEqual(&c));
  EXPECT_FALSE(a.IsEqual(nullptr));
}

TEST_F(CommandTest, DumpText) {
  C_KWCommand closing(14999);
  closing.AddBool(true);
  EXPECT_EQ(closing.ToString(), QStringLiteral("ID:14999 BOOL:True "));

  C_KWCommand all(7);
  all.AddShort(-3);
  all.AddUShort(4);
  all.AddLong32(-5);
  all.AddULong32(6);
  all.AddLong64(-7);
  all.AddULong64(8);
  all.AddBool(false);
  all.AddString("chemin");
  all.AddBinary("abcd", 4);
  // Binary data appears only as its size, here four bytes, never as its content.
  EXPECT_EQ(all.ToString(), QStringLiteral("ID:7 SHORT:-3USHORT:4 LONG32:-5 ULONG32:6 LONG64:-7 "
                                           "ULONG64:8 BOOL:False CHAR:chemin BIN[4] "));
}

TEST(CommandTag, MessageBuiltBeforeTheDefaultIsSetIsRefusedByTheReceiver) {
  // Uses no fixture, since SetUp would set the default this case needs unset. In the child, the
  // environment variable turns a default that is already set into a failure; without that check
  // each child would start another one.
  if (VersionTag::GetDefault() != 0) {
    // An earlier case of this process set the default, which nothing unsets:
    // the case runs again by itself, in a fresh process of this program.
    ASSERT_EQ(std::getenv("NV_COMMAND_TAG_ALONE"), nullptr) << "the default is set before any case runs";
    char self[4096];
    // readlink does not end the path with a zero, so one byte is kept free for it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    plat::StartOptions options;
    options.nullStdio = false;  // its report is part of this one
    ::setenv("NV_COMMAND_TAG_ALONE", "1", 1);
    plat::Process alone;
    // The filter limits the child to this one case. The variable is set just before the start, for
    // the child to inherit, and removed before the result is checked, so a failed start does not
    // leave it behind.
    const plat::Result started = plat::Process::Start(
        {self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}, options, alone);
    ::unsetenv("NV_COMMAND_TAG_ALONE");
    ASSERT_EQ(started, plat::kSuccess);
    int code = -1;
    ASSERT_EQ(alone.Wait(60000, &code), plat::kSuccess);
    // The test program exits with 0 only when its case passed, so a failure in the child also
    // fails the case here.
    EXPECT_EQ(code, 0);
    return;
  }
  // With no default tag the first four bytes stay zero, the prefix letters included, and the
  // receiver refuses the message for its prefix.
  C_KWCommand early(1);
  const uint8_t zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(early.GetBuffer(), zeros, 4));
  C_KWCommand received;
  EXPECT_FALSE(received.Parse(early.GetBuffer(), early.GetLength()));
}

}  // namespace

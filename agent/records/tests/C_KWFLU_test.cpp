#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <memory>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"
#include "agent/records/FluRequest.h"

namespace {

QString Header(int version) {
  QString h = QStringLiteral("KW");
  h.append(QChar(5));
  h.append(QChar(static_cast<char16_t>(version)));
  return h;
}

// A block's command and every entry, in order, as one text.
QString DumpBlock(const C_KWFLU& block) {
  QString text = block.GetCommand();
  QString key;
  QStringList values;
  for (int i = 0; i < block.GetCount(); ++i) {
    block.GetEntry(i, key, values);
    text += " " + key + "=" + values.join(',');
  }
  return text;
}

// Collects the log lines of one test.
struct LogCapture {
  QStringList lines;
  LogCapture() {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& t) { lines.append(t); });
  }
  ~LogCapture() { KWSetLogSink({}); }
};

TEST(C_KWFLU, EncodesTheDocumentedBytes) {
  C_KWFLU flu;
  flu.SetCommand("LIST");
  flu.SetVersion(8);
  flu.AddValue("a", "abc");
  EXPECT_EQ(flu.GetFLUString(), Header(8) + "command=LIST#a=3|abc|#;");

  C_KWFLU plain;
  plain.AddValue("a", "abc");
  plain.AddValues("n", {"x", "", "yz"});
  plain.AddValues("none", {});
  plain.AddValues("empties", {"", ""});
  plain.AddValues("k", {"", "v"});
  plain.AddValue(QString::fromUtf8("é"), QString::fromUtf8("é"));
  EXPECT_EQ(plain.GetFLUString(),
            QString::fromUtf8("#a=3|abc|#n=1|x|2|yz|#k=1|v|#é=2|é|#;"));
}

TEST(C_KWFLU, HeaderVersionFollowsTheDefault) {
  struct Case {
    int own, processDefault, written;
  };
  for (const Case c : {Case{0, 0, 4}, Case{2, 0, 4}, Case{8, 0, 8}, Case{0, 7, 7}}) {
    C_KWFLU::SetDefaultVersion(c.processDefault);
    C_KWFLU flu;
    flu.SetCommand("X");
    flu.SetVersion(c.own);
    EXPECT_EQ(flu.GetFLUString(), Header(c.written) + "command=X#;");
  }
  C_KWFLU::SetDefaultVersion(0);
}

TEST(C_KWFLU, EmptyKeyIsLoggedAndSkipped) {
  LogCapture log;
  C_KWFLU flu;
  flu.AddValue("", "lost");
  flu.AddValue("b", "1");
  EXPECT_EQ(flu.GetFLUString(), QStringLiteral("#b=1|1|#;"));
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_EQ(log.lines[0], QStringLiteral("   -Error-C_KWFLU::GetFLUString() > invalid key "));
}

TEST(C_KWFLU, ReadsBackAnyValueUnchanged) {
  C_KWFLU out;
  out.SetCommand("CMD");
  const QStringList tricky = {"a|b", "#x=y;", "|", QString::fromUtf8("日本語 é 𝄞"), "#;"};
  out.AddValues("k", tricky);
  out.AddValue("k", "second");
  out.AddValue("z", "1");
  C_KWFLU in;
  ASSERT_EQ(in.SetFLUString(out.GetFLUString()), 0);
  EXPECT_EQ(in.GetCommand(), QStringLiteral("CMD"));
  ASSERT_EQ(in.GetCount(), 3);
  QStringList values;
  in.GetValues("k", values);
  EXPECT_EQ(values, tricky);
  QString key;
  in.GetEntry(1, key, values);
  EXPECT_EQ(key, QStringLiteral("k"));
  EXPECT_EQ(values, QStringList{"second"});
  key = "kept";
  in.GetEntry(3, key, values);
  EXPECT_EQ(key, QStringLiteral("kept"));
  EXPECT_TRUE(values.isEmpty());
  EXPECT_EQ(in.GetValue("z"), QStringLiteral("1"));
  EXPECT_EQ(in.GetValue("absent"), QString());
}

TEST(C_KWFLU, ReadingKeepsTheGivenTextAndHead) {
  const QString text = Header(8) + "command=LIST#a=3|abc|#;";
  C_KWFLU flu;
  ASSERT_EQ(flu.SetFLUString(text), 0);
  EXPECT_EQ(flu.GetCommand(), QStringLiteral("LIST"));
  flu.AddValue("b", "later");
  EXPECT_EQ(flu.GetFLUString(), text);

  // Metadata texts start with "2|": the head, not a value.
  C_KWFLU meta;
  ASSERT_EQ(meta.SetFLUString("2|#type=2|12|#;"), 0);
  EXPECT_EQ(meta.GetCommand(), QStringLiteral("2|"));
  EXPECT_EQ(meta.GetValue("type"), QStringLiteral("12"));

  // A length that is not a number reads an empty value and skips one byte.
  C_KWFLU odd;
  ASSERT_EQ(odd.SetFLUString("#a=x|-2|ab|#;"), 0);
  QStringList values;
  odd.GetValues("a", values);
  EXPECT_EQ(values, QStringList({"", "ab"}));
}

// A document without entries is written as its head and "#;", and reads back
// as such: no entries, the same command, the same text.
TEST(C_KWFLU, DocumentWithoutEntriesReadsBack) {
  for (const QString& command : {QString(), QStringLiteral("LIST")}) {
    C_KWFLU written;
    written.SetCommand(command);
    written.SetVersion(8);
    written.AddValues("empties", {"", ""});
    const QString text = written.GetFLUString();
    EXPECT_EQ(text, command.isEmpty() ? QStringLiteral("#;") : Header(8) + "command=LIST#;");
    LogCapture log;
    C_KWFLU read;
    EXPECT_EQ(read.SetFLUString(text), 0) << text.toStdString();
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(read.GetCommand(), command);
    EXPECT_EQ(read.GetCount(), 0);
    EXPECT_EQ(read.GetFLUString(), text);
    // Bytes after the ";" are not read, as after any document.
    C_KWFLU trailing;
    EXPECT_EQ(trailing.SetFLUString(text + "a=1|x|#;"), 0);
    EXPECT_EQ(trailing.GetCount(), 0);
  }
  // A reply's blocks always hold an entry: an empty one still ends the reply.
  FluReply reply;
  EXPECT_EQ(reply.Parse("type=META#;"), 14);
}

TEST(C_KWFLU, MalformedTextsGive14) {
  struct Case {
    QString text;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"no hash here", true},
      {"#", false},                   // ends right after the head
      {Header(8) + "command=LIST#x;", true},
      {"#a3|abc|", true},
      {"#a=3|abc|", false},           // ends before the ";"
      {"#a=3|ab", false},             // length longer than what remains
      {"#a=99999999999|x|#;", false}, // length far past the end
      {"#a=-2|abc|#;", false},        // negative length
      // A length out of range is not a number: an empty value, then no "=" is left.
      {"#a=18446744073709551617|x|#;", true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    C_KWFLU flu;
    EXPECT_EQ(flu.SetFLUString(c.text), 14) << c.text.toStdString();
    ASSERT_EQ(log.lines.size(), c.logged ? 1 : 0) << c.text.toStdString();
    if (c.logged) {
      EXPECT_EQ(log.lines[0], QStringLiteral("   -Error-C_KWFLU::SetFLUString() [%1 bytes] bad FLU")
                                  .arg(c.text.toUtf8().size()));
    }
  }
  // A malformed login request leaves its password out of the log.
  for (const QString& login :
       {Header(8) + "command=LOGIN#user=3|bob|#password" + "hunter2", QStringLiteral("login password hunter2é")}) {
    LogCapture log;
    C_KWFLU flu;
    EXPECT_EQ(flu.SetFLUString(login), 14);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_FALSE(log.lines[0].contains("password")) << log.lines[0].toStdString();
    EXPECT_FALSE(log.lines[0].contains("hunter2")) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[0].endsWith(" bad FLU"));
  }
  // Entries read before the failure stay.
  C_KWFLU partial;
  EXPECT_EQ(partial.SetFLUString("#a=1|x|#b=5|y"), 14);
  EXPECT_EQ(partial.GetValue("a"), QStringLiteral("x"));
}

TEST(FluRequest, ParameterFormBytes) {
  FluRequest request;
  request.SetCommand("ADDBACKUP");
  request.AddParameter("backup_name", QStringLiteral("pc1"));
  request.AddParameter("user", QString());
  request.AddOption("notification", QStringLiteral("1"));
  EXPECT_EQ(request.GetFLUString(),
            Header(8) + "command=ADDBACKUP#parameters=11|backup_name|3|pc1|" +
                "#options=12|notification|1|1|#;");

  FluRequest empty;
  empty.SetCommand("PING");
  EXPECT_EQ(empty.GetFLUString(), Header(8) + "command=PING#;");

  FluRequest lists;
  lists.SetCommand("L");
  lists.AddParameter("ids", QStringList{"1", "2"});
  lists.AddParameter("none", QStringList{});
  EXPECT_EQ(lists.GetFLUString(), Header(8) + "command=L#parameters=3|ids|3|1,2|4|none|#;");
}

TEST(FluReply, FilesBlocksByType) {
  FluReply reply;
  EXPECT_EQ(reply.Parse("type=META#name=2|ab|#;type=READ#info=1|x|#;type=LOG#a=1|b|#;"), 0);
  ASSERT_EQ(reply.GetMeta().size(), 1);
  ASSERT_EQ(reply.GetRead().size(), 1);
  EXPECT_TRUE(reply.GetError().isEmpty());
  EXPECT_EQ(reply.GetMeta()[0]->GetValue("name"), QStringLiteral("ab"));
  EXPECT_EQ(reply.GetRead()[0]->GetValue("info"), QStringLiteral("x"));

  FluReply trailing;
  EXPECT_EQ(trailing.Parse("type=META#name=2|ab|#;type=READ#info=1|x|#;\n"), 14);
  EXPECT_EQ(trailing.GetMeta().size(), 1);
  EXPECT_EQ(trailing.GetRead().size(), 1);

  for (const char* bad : {"", "type=META#;", "type=READ#info=5|x|#;", "type=READ#info=1|x"}) {
    FluReply r;
    EXPECT_EQ(r.Parse(bad), 14) << bad;
  }
}

TEST(FluReply, ReadsLengthsInEveryWrittenForm) {
  // Plain digits take a short way; signs, zeros and spaces the general one. A
  // length too large for a number reads as 0, whose value is empty.
  struct Case {
    const char* length;
    int result;
    const char* value;
  };
  for (const Case& c : {Case{"3", 0, "abc"}, Case{"003", 0, "abc"}, Case{"+3", 0, "abc"}, Case{" 3", 0, "abc"},
                        Case{"-3", 14, ""}, Case{"300000000000000000", 14, ""},
                        Case{"3000000000000000000000", 0, ""}}) {
    FluReply reply;
    EXPECT_EQ(reply.Parse(QStringLiteral("type=READ#k=%1|abc|#;").arg(QLatin1String(c.length))), c.result)
        << c.length;
    if (c.result == 0) {
      ASSERT_EQ(reply.GetRead().size(), 1);
      EXPECT_EQ(reply.GetRead()[0]->GetValue("k"), QLatin1String(c.value)) << c.length;
    }
  }
}

TEST(FluReply, BlocksNamingTheSameKeysReadAlike) {
  FluReply reply;
  ASSERT_EQ(reply.Parse("type=READ#k=1|a|1|b|#n=1|1|#;type=READ#n=1|2|#k=0||#;type=READ#k=1|c|#READ=1|d|#;"), 0);
  ASSERT_EQ(reply.GetRead().size(), 3);
  const QList<C_KWFLU*>& read = reply.GetRead();
  QStringList values;
  read[0]->GetValues("k", values);
  EXPECT_EQ(values, QStringList({"a", "b"}));
  EXPECT_EQ(read[0]->GetValue("n"), QStringLiteral("1"));
  EXPECT_EQ(read[1]->GetValue("n"), QStringLiteral("2"));
  read[1]->GetValues("k", values);
  EXPECT_EQ(values, QStringList{""});
  EXPECT_EQ(read[2]->GetCommand(), QStringLiteral("READ"));
  EXPECT_EQ(read[2]->GetValue("k"), QStringLiteral("c"));
  EXPECT_EQ(read[2]->GetValue("READ"), QStringLiteral("d"));

  // Blocks with the same keys, then another count of values: a change to one
  // block leaves the others as they were read.
  FluReply same;
  ASSERT_EQ(same.Parse("type=READ#k=1|a|#n=1|1|#;type=READ#k=1|b|#n=1|2|#;type=READ#k=1|c|1|d|#n=1|3|#;"), 0);
  ASSERT_EQ(same.GetRead().size(), 3);
  same.GetRead()[0]->AddValue("x", "y");
  EXPECT_EQ(same.GetRead()[0]->GetValue("x"), QStringLiteral("y"));
  EXPECT_EQ(same.GetRead()[1]->GetCount(), 2);
  EXPECT_EQ(same.GetRead()[1]->GetValue("k"), QStringLiteral("b"));
  EXPECT_EQ(same.GetRead()[1]->GetValue("n"), QStringLiteral("2"));
  same.GetRead()[2]->GetValues("k", values);
  EXPECT_EQ(values, QStringList({"c", "d"}));
  EXPECT_EQ(same.GetRead()[2]->GetValue("n"), QStringLiteral("3"));

  // A block that fails within an entry's values keeps the entries before it
  // and nothing of that entry.
  C_KWFLU::NameCache names;
  const QByteArray bytes("type=READ#a=1|x|#;type=READ#a=1|y|#b=1|z|5|w");
  qsizetype pos = 0;
  C_KWFLU first, second;
  ASSERT_TRUE(first.ParseBlock(bytes, pos, &names));
  EXPECT_FALSE(second.ParseBlock(bytes, pos, &names));
  EXPECT_EQ(second.GetCount(), 1);
  second.AddValue("c", "v");
  second.GetValues("c", values);
  EXPECT_EQ(values, QStringList{"v"});
  EXPECT_TRUE(second.GetFLUString().endsWith(QStringLiteral("command=READ#a=1|y|#c=1|v|#;")))
      << second.GetFLUString().toStdString();
}

// A block of a reply reads its values from the reply's bytes; a copy holds its
// own, and outlives the reply.
TEST(FluReply, CopiedBlocksOutliveTheirReply) {
  C_KWFLU copy, assigned;
  QString text;
  {
    auto reply = std::make_unique<FluReply>();
    ASSERT_EQ(reply->Parse(QString::fromUtf8("type=READ#k=1|a|2|bc|#n=2|\xc3\xa9|#;")), 0);
    const C_KWFLU& block = *reply->GetRead()[0];
    copy = C_KWFLU(block);
    assigned.AddValue("old", "x");
    assigned = block;
    text = block.GetFLUString();
  }
  for (const C_KWFLU* flu : {&copy, &assigned}) {
    EXPECT_EQ(flu->GetCommand(), QStringLiteral("READ"));
    EXPECT_EQ(flu->GetCount(), 2);
    QStringList values;
    flu->GetValues("k", values);
    EXPECT_EQ(values, QStringList({"a", "bc"}));
    EXPECT_EQ(flu->GetValue("n"), QString::fromUtf8("\xc3\xa9"));
    EXPECT_EQ(flu->GetFLUString(), text);
  }
  EXPECT_TRUE(text.endsWith(QString::fromUtf8("command=READ#k=1|a|2|bc|#n=2|\xc3\xa9|#;")));
}

// Handing READ blocks over as they are read gives what keeping them gives: the
// same blocks in the same order, the same code where a block fails, and the
// same result (READ blocks handed over still count beside an ERROR block).
TEST(FluReply, HandedOverBlocksReadAsKeptOnes) {
  const char* replies[] = {
      "type=META#m=1|1|#;type=READ#k=1|a|1|b|#n=1|1|#;type=LOG#x=1|y|#;type=READ#n=1|2|#k=0||#;",
      "type=READ#k=1|a|#;type=ERROR#code=2|20|#;",
      "type=READ#k=1|a|#;type=READ#k=1|b|#;type=READ#k=5|c|#;",
      "type=READ#k=1|a|#;type=READ#k=1|",
  };
  for (const char* text : replies) {
    FluReply kept;
    const int keptCode = kept.Parse(QString::fromUtf8(text));
    QStringList expected;
    for (const C_KWFLU* block : kept.GetRead()) expected << DumpBlock(*block);

    FluReply handed;
    QStringList got;
    const int handedCode = handed.ParseUtf8(QByteArray(text), [&](const C_KWFLU& block) { got << DumpBlock(block); });
    EXPECT_EQ(handedCode, keptCode) << text;
    EXPECT_EQ(got, expected) << text;
    EXPECT_TRUE(handed.GetRead().isEmpty()) << text;
    EXPECT_EQ(handed.GetMeta().size(), kept.GetMeta().size()) << text;
    EXPECT_EQ(handed.GetResult(), kept.GetResult()) << text;
  }
}

// A long reply keeps the places of its values in pieces; blocks that are read
// and then dropped (LOG blocks, a cut last block, READ blocks handed over)
// give their places back, also across the end of a piece. Every kept value
// must still read as written.
TEST(FluReply, LongRepliesKeepEveryValueInPlace) {
  QString text;
  QList<QStringList> expected;
  for (int i = 0; i < 3000; ++i) {
    QStringList values;
    for (int j = 0; j <= i % 7; ++j) values << QStringLiteral("v%1.%2").arg(i).arg(j);
    C_KWFLU block;
    block.AddValues("k", values);
    text += "type=READ" + block.GetFLUString();
    expected << values;
    // Dropped blocks of several sizes, so that some end past a piece.
    C_KWFLU dropped;
    for (int j = 0; j < 3 + i % 11; ++j) dropped.AddValue("x", QStringLiteral("d%1").arg(j));
    text += "type=LOG" + dropped.GetFLUString();
  }
  text += "type=READ#k=1|a|3|bc";

  auto values = [](const C_KWFLU& block) {
    QStringList v;
    block.GetValues("k", v);
    return v;
  };
  FluReply kept;
  EXPECT_EQ(kept.Parse(text), 14);
  QList<QStringList> got;
  for (const C_KWFLU* block : kept.GetRead()) got << values(*block);
  EXPECT_EQ(got, expected);

  FluReply handed;
  got.clear();
  EXPECT_EQ(handed.ParseUtf8(text.toUtf8(), [&](const C_KWFLU& block) { got << values(block); }), 14);
  EXPECT_EQ(got, expected);
}

// A block with the head, keys and value counts of the one before is read in
// one pass; one that differs anywhere, or is written in a form that pass does
// not take, is read by the general reader. Both must read what a block read
// on its own reads, and a point's values by place (ASCII ones made texts
// directly, like texts shared) what its values by key read.
TEST(FluReply, BlocksLikeTheOneBeforeReadAsOnTheirOwn) {
  const QByteArray first("type=READ#a=1|x|#bb=2|yz|#;");
  using namespace std::string_literals;
  const std::string seconds[] = {
      "type=READ#a=1|q|#bb=2|rs|#;"s,              // the same shape
      "type=META#a=1|q|#bb=2|rs|#;"s,              // another head
      "type=READX#a=1|q|#bb=2|rs|#;"s,             // a longer head
      "type=READ#a=1|q|#bc=2|rs|#;"s,              // another key
      "type=READ#aa=1|q|#bb=2|rs|#;"s,             // a longer key
      "type=READ#a=1|q|#;"s,                       // fewer keys
      "type=READ#a=1|q|#bb=2|rs|#c=1|t|#;"s,       // more keys
      "type=READ#a=1|q|1|r|#bb=2|rs|#;"s,          // more values
      "type=READ#a=#bb=2|rs|#;"s,                  // no value
      "type=READ#a=01|q|#bb=002|rs|#;"s,           // leading zeros
      "type=READ#a=+1|q|#bb= 2|rs|#;"s,            // a sign, a space
      "type=READ#a=0000000000000000001|q|#bb=2|rs|#;"s,  // nineteen digits
      "type=READ#a=0||#bb=2|rs|#;"s,               // an empty value
      "type=READ#a=1|qX#bb=2|rsY#;"s,              // other bytes after the values
      "type=READ#a=3|#;#|#bb=2|rs|#;"s,            // delimiters inside a value
      "type=READ#a=1|q|#bb=2|rs|;"s,               // no "#" before the ";"
      "type=READ#a=1|q|#bb=2|rs|#"s,               // no ";" at the end
      "type=READ#a=1|q|#bb=2|rs|#type=READ#a=1|t|#;"s,  // none before the next block
      "type=READ#a=1|q|#bb=9|rs|#;"s,              // a length past the end
      "type=READ#a=1|q|#bb=4|r"s,                  // cut within a value
      "type=READ#a=1|q|#b"s,                       // cut within a key
      "type=READ#a=2|\xc3\xa9|#bb=2|r\x01|#;"s,    // bytes that are not plain ASCII
      "type=READ#a=1|\x00|#bb=9|abc\x00"s "defg|#;",  // zero bytes
      "type=READ#a=8|12345678|#bb=19|Backup point 123456|#;"s,  // eight and more bytes
  };
  for (const std::string& second : seconds) {
    QByteArray bytes = first;
    bytes.append(second.data(), static_cast<qsizetype>(second.size()));
    // The blocks read on their own, each value decoded at once.
    QStringList expected;
    QList<std::shared_ptr<C_KWFLU>> alone;
    qsizetype pos = 0;
    int expectedCode = 14;
    while (pos < bytes.size()) {
      auto block = std::make_shared<C_KWFLU>();
      if (!block->ParseBlock(bytes, pos)) break;
      if (block->GetCommand() == QLatin1String("READ")) {
        expected << DumpBlock(*block);
        alone << block;
      }
      if (pos >= bytes.size()) expectedCode = 0;
    }

    FluReply kept;
    EXPECT_EQ(kept.ParseUtf8(bytes), expectedCode) << second;
    QStringList got;
    for (const C_KWFLU* block : kept.GetRead()) got << DumpBlock(*block);
    EXPECT_EQ(got, expected) << second;

    QStringList handed;
    FluReply reader;
    EXPECT_EQ(reader.ParseUtf8(bytes, [&](const C_KWFLU& block) { handed << DumpBlock(block); }), expectedCode) << second;
    EXPECT_EQ(handed, expected) << second;

    // Values by place through one table for all blocks, beside texts they may equal.
    const QString keys[] = {QStringLiteral("a"), QStringLiteral("bb"), QStringLiteral("c")};
    C_KWFLU::KeyPlaces places(keys, 3);
    for (qsizetype b = 0; b < kept.GetRead().size() && b < alone.size(); ++b) {
      const C_KWFLU& block = *kept.GetRead()[b];
      qsizetype at[3];
      places.Find(block, at);
      for (int k = 0; k < 3; ++k) {
        const QString value = alone[b]->GetValue(keys[k]);
        for (const QString& like : {value, value + "x", QString(), QString::fromLatin1(value.toUtf8())}) {
          const QString read = block.GetValueAt(at[k], like);
          EXPECT_EQ(read, value) << second << " " << k;
          EXPECT_EQ(read.isNull(), value.isNull()) << second << " " << k;
          EXPECT_EQ(block.GetValue(keys[k], like), value) << second << " " << k;
        }
        EXPECT_EQ(block.GetNumberAt(at[k]), StringToInt64(value)) << second << " " << k;
      }
    }
  }
}

TEST(FluReply, ErrorCodeMapping) {
  struct Case {
    std::vector<std::vector<const char*>> blocks;  // codes per ERROR block
    int code;
  };
  const std::vector<Case> cases = {
      {{{"20"}}, 36},         {{{"1524"}}, 1540},     {{{"1525"}}, 1525},
      {{{"-3"}}, -3},         {{{"116"}}, 17},        {{{"abc"}}, 0},
      {{{"20"}, {"21"}}, 1},  {{{"0", "20"}}, 1},     {{{"20"}, {"20"}}, 36},
      {{{}, {"20"}}, 36},     {{}, 0},
  };
  for (const Case& c : cases) {
    QString text = "type=META#m=1|1|#;";
    for (const auto& codes : c.blocks) {
      text += "type=ERROR#";
      if (codes.empty()) {
        text += "msg=1|x|#";
      } else {
        text += "code=";
        for (const char* code : codes) text += QStringLiteral("%1|%2|").arg(qstrlen(code)).arg(code);
        // A second "code" entry is never read.
        text += "#code=2|99|#";
      }
      text += ";";
    }
    FluReply reply;
    ASSERT_EQ(reply.Parse(text), 0) << text.toStdString();
    EXPECT_EQ(reply.GetErrorCode(), c.code) << text.toStdString();
  }

  FluReply onlyError;
  ASSERT_EQ(onlyError.Parse("type=ERROR#code=2|20|#;"), 0);
  EXPECT_EQ(onlyError.GetErrorCode(), 36);
  EXPECT_EQ(onlyError.GetResult(), 1);
  FluReply withMeta;
  ASSERT_EQ(withMeta.Parse("type=META#a=1|b|#;type=ERROR#code=2|20|#;"), 0);
  EXPECT_EQ(withMeta.GetResult(), 36);
}

}  // namespace

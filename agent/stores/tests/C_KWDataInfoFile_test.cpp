// Record files on real files, in file and memory mode: order, totals, removals,
// compaction, reopening after damage, the limits of the index entry, the
// container and the version-tagged file.
#include "agent/stores/C_KWDataInfoFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/tests/FullDiskRows.h"
#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFile.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/stores/C_KWDataContainer.h"
#include "test/support/TestSupport.h"

namespace {

std::unique_ptr<C_KWDataFileInfo> File(const QString& name, uint64_t size = 10,
                                       C_KWVersionInfo* version = nullptr) {
  auto record = std::make_unique<C_KWDataFileInfo>();
  record->SetFullPath("/d/" + name);
  record->SetSize(size);
  if (version) record->SetVersionInfo(version);
  return record;
}

std::unique_ptr<C_KWDataFolderInfo> Folder(const QString& name) {
  return std::make_unique<C_KWDataFolderInfo>("/d/" + name, 0, QString());
}

QStringList Ids(QList<I_KWDataInfo*> records) {
  QStringList ids;
  for (I_KWDataInfo* r : records) {
    ids << r->GetID();
    delete r;
  }
  return ids;
}

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The three values of a count file, in its order.
QStringList CountValues(const QString& path) {
  ValueList list(path + ".count");
  if (!list.Load(true, false)) return {"<unreadable>"};
  QStringList out;
  for (const QString& key : list.Keys()) out << key + "=" + list.Get(key);
  return out;
}

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& t) { log << t; });
  }
  void TearDown() override { KWSetLogSink({}); }
  QString Path(const QString& name) const { return QString::fromStdString(dir) + "/" + name; }

  std::string dir = nvtest::MakeTempDir("rf");
  QStringList log;
};

class RecordFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& t) { log << t; });
  }
  void TearDown() override { KWSetLogSink({}); }
  bool Memory() const { return GetParam(); }
  // A sorted file of either mode: memory files are temporary by nature.
  std::unique_ptr<C_KWDataInfoFile> Make(const QString& name = "list") {
    if (Memory()) return std::make_unique<C_KWDataInfoFile>(true);
    return std::make_unique<C_KWDataInfoFile>(Path(name));
  }
  QString Path(const QString& name) const { return QString::fromStdString(dir) + "/" + name; }

  std::string dir = nvtest::MakeTempDir("rf");
  QStringList log;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Modes, RecordFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "File"; });

TEST_P(RecordFileTest, SortedByIdWithoutCaseAndFoldersNotDoubled) {
  auto f = Make();
  for (const char* id : {"b", "A", "c"}) EXPECT_TRUE(f->Add(File(id).get()));
  EXPECT_EQ(Ids(f->GetAll(false)), (QStringList{"/d/A", "/d/b", "/d/c"}));

  // A folder whose id is present apart from case is not added, and says so not.
  EXPECT_TRUE(f->Add(Folder("x").get()));
  EXPECT_TRUE(f->Add(Folder("X").get()));
  EXPECT_EQ(f->GetCount(), 4u);
  // A file with a present id goes in front of the equal one.
  EXPECT_TRUE(f->Add(File("B", 77).get()));
  std::unique_ptr<I_KWDataInfo> second(f->GetAt(1));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetSize(), 77u);
  EXPECT_EQ(f->IndexOf(File("C").get()), 3);
  EXPECT_EQ(f->IndexOf(File("zz").get()), -1);
  std::unique_ptr<I_KWDataInfo> found(f->Find(File("a").get()));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetID(), "/d/A");
  EXPECT_EQ(f->IndexOfParent(File("x/inner").get()), 4);
  EXPECT_EQ(f->GetAt(99), nullptr);
}

TEST_P(RecordFileTest, RemovalsHandOverAndKeepOrder) {
  auto f = Make();
  for (const char* id : {"a", "b", "c", "d"}) f->Add(File(id).get());
  EXPECT_EQ(f->InsertFirst(File("z").get()), false);  // sorted
  EXPECT_FALSE(f->Delete(File("nope").get()));
  EXPECT_TRUE(f->Delete(File("B").get()));
  std::unique_ptr<I_KWDataInfo> first(f->TakeFirst());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetID(), "/d/a");
  EXPECT_EQ(Ids(f->GetAll(false)), (QStringList{"/d/c", "/d/d"}));

  // A count above the file's hands everything over and empties it, in both modes.
  EXPECT_EQ(Ids(f->GetAll(10, false)), (QStringList{"/d/c", "/d/d"}));
  EXPECT_EQ(f->GetCount(), 0u);
  EXPECT_EQ(f->GetAt(0), nullptr);
  EXPECT_EQ(f->TakeFirst(), nullptr);
  EXPECT_FALSE(f->Delete(File("c").get()));

  f->SetSorted(false);
  f->Add(File("m").get());
  EXPECT_TRUE(f->InsertFirst(File("z").get()));
  EXPECT_EQ(Ids(f->GetAll(false)), (QStringList{"/d/z", "/d/m"}));
  f->Clear();
  EXPECT_EQ(f->GetCount(), 0u);
  EXPECT_TRUE(Ids(f->GetAll(false)).isEmpty());
}


TEST_F(OnDisk, NewFilesAndTheIndexBytes) {
  // A temporary file lies in the temporary folder, empty, with zero counters.
  setenv("TMPDIR", dir.c_str(), 1);
  QString temp;
  {
    C_KWDataInfoFile t(false);
    temp = t.GetFileName();
    EXPECT_TRUE(temp.startsWith(Path("di")));
    EXPECT_EQ(Bytes(temp), QByteArray());
    EXPECT_EQ(Bytes(temp + ".idx"), QByteArray());
    EXPECT_EQ(CountValues(temp), (QStringList{"count=0", "fcount=0", "size=0"}));
  }
  EXPECT_FALSE(QFile::exists(temp));
  EXPECT_FALSE(QFile::exists(temp + ".idx"));
  EXPECT_FALSE(QFile::exists(temp + ".count"));

  // A persistent file: the data file holds the texts in the order of adding,
  // the index one (offset, length) entry per record in id order.
  C_KWDataInfoFile f(Path("sub/list"));
  EXPECT_TRUE(QFile::exists(Path("sub/list.idx")));
  EXPECT_EQ(f.GetCount(), 0u);
  QByteArray texts;
  QList<QPair<uint32_t, uint32_t>> spans;
  for (const char* id : {"b", "A", "c"}) {
    const QByteArray text = File(id)->Serialize().toUtf8();
    spans.append({uint32_t(texts.size()), uint32_t(text.size())});
    texts += text;
    f.Add(File(id).get());
  }
  EXPECT_EQ(Bytes(Path("sub/list")), texts);
  QByteArray index;
  for (int i : {1, 0, 2}) {
    const uint32_t o = spans[i].first, l = spans[i].second;
    const char entry[6] = {char(o & 0xff), char(o >> 8 & 0xff), char(o >> 16 & 0xff),
                           char(o >> 24 & 0xff), char(l & 0xff), char(l >> 8 & 0xff)};
    index.append(entry, 6);
  }
  EXPECT_EQ(Bytes(Path("sub/list.idx")), index);
  EXPECT_EQ(CountValues(Path("sub/list")), (QStringList{"count=3", "fcount=3", "size=30"}));
}

TEST_F(OnDisk, TotalsDeleteAndCompact) {
  const QString p = Path("list");
  C_KWDataInfoFile f(p);
  f.Add(File("a", 100, new C_KWVersionInfo(2, 50)).get());
  f.Add(File("b", 7).get());
  f.Add(Folder("c").get());
  f.Add(File("d", 3).get());
  EXPECT_EQ(f.GetFileCount(), 5u);  // 1 + 2 versions, 1, (folder), 1
  EXPECT_EQ(f.GetTotalSize(), 160);

  const QByteArray data = Bytes(p), index = Bytes(p + ".idx");
  EXPECT_FALSE(f.Delete(File("zz").get()));
  EXPECT_EQ(Bytes(p), data);
  EXPECT_EQ(Bytes(p + ".idx"), index);

  // The record passed in gives the amounts taken off.
  EXPECT_TRUE(f.Delete(File("b", 7).get()));
  EXPECT_EQ(f.GetFileCount(), 4u);
  EXPECT_EQ(f.GetTotalSize(), 153);
  EXPECT_EQ(Bytes(p).size(), data.size());           // bytes stay until compaction
  EXPECT_EQ(Bytes(p + ".idx").size(), 3 * 6);         // the index holds the valid entries only

  f.Compact();
  QByteArray live;
  for (I_KWDataInfo* r : f.GetAll(false)) {
    live += r->Serialize().toUtf8();
    delete r;
  }
  EXPECT_EQ(Bytes(p), live);
  EXPECT_EQ(f.GetCount(), 3u);
  EXPECT_EQ(f.GetFileCount(), 4u);
  EXPECT_EQ(f.GetTotalSize(), 153);
  EXPECT_FALSE(QFile::exists(p + "tmp"));
  EXPECT_FALSE(QFile::exists(p + ".idx.compacted"));

  // The counters stay over a count of records handed over.
  for (I_KWDataInfo* r : f.GetAll(2, false)) delete r;
  EXPECT_EQ(f.GetCount(), 1u);
  EXPECT_EQ(f.GetFileCount(), 4u);
  C_KWDataInfoFile again(p);
  EXPECT_EQ(Ids(again.GetAll(false)), QStringList{"/d/d"});
}

TEST_F(OnDisk, ATextThatMakesNoRecordIsSkippedWithOneLine) {
  const QString p = Path("list");
  C_KWDataInfoFile f(p);
  for (const char* id : {"a", "b", "c", "d"}) f.Add(File(id).get());
  // Spoil the texts of b and c in place: same lengths, unknown type.
  QByteArray data = Bytes(p);
  const QByteArray b = File("b")->Serialize().toUtf8();
  const QByteArray c = File("c")->Serialize().toUtf8();
  data.replace(b, "type=4|" + b.mid(7));
  data.replace(c, "type=4|" + c.mid(7));
  nvtest::WriteFile(p.toStdString(), data.toStdString());
  log.clear();
  EXPECT_EQ(Ids(f.GetAll(false)), (QStringList{"/d/a", "/d/d"}));
  EXPECT_EQ(log.filter("C_KWDataInfoFile::GetAll() > datainfo read error : type=4").size(), 1);
}

TEST_F(OnDisk, ReopeningNeverEmptiesAFile) {
  const QString p = Path("list");
  {
    C_KWDataInfoFile f(p);
    f.Add(File("a", 5, new C_KWVersionInfo(1, 4)).get());
    f.Add(File("b", 6).get());
  }
  const auto check = [&](const char* why) {
    C_KWDataInfoFile f(p);
    EXPECT_EQ(Ids(f.GetAll(false)), (QStringList{"/d/a", "/d/b"})) << why;
    EXPECT_EQ(f.GetFileCount(), 3u) << why;
    EXPECT_EQ(f.GetTotalSize(), 15) << why;
    EXPECT_EQ(CountValues(p), (QStringList{"count=2", "fcount=3", "size=15"})) << why;
  };
  check("intact");
  QFile::remove(p + ".count");
  check("count file missing");
  nvtest::WriteFile((p + ".count").toStdString(), "not encrypted at all");
  check("count file unreadable");
  // A count that disagrees with the index is rebuilt from the index.
  const QByteArray index = Bytes(p + ".idx");
  { C_KWDataInfoFile f(p); f.Delete(File("b").get()); }
  const QByteArray count = Bytes(p + ".count");
  nvtest::WriteFile((p + ".idx").toStdString(), index.toStdString());
  check("count behind the index");
  nvtest::WriteFile((p + ".count").toStdString(), count.toStdString());
  nvtest::WriteFile((p + ".idx").toStdString(), (index + "xyz").toStdString());
  check("a cut entry after the index");

  // A file removed under an open object is reported, not made anew.
  {
    C_KWDataInfoFile open(p);
    QFile::remove(p);
    log.clear();
    EXPECT_TRUE(open.GetAll(false).isEmpty());
    EXPECT_EQ(log, QStringList{"   -Error-C_KWDataInfoFile::_open() " + p + " not exists"});
    EXPECT_FALSE(QFile::exists(p));
    nvtest::WriteFile(p.toStdString(), "");
  }

  // A data file without its index is set aside, not overwritten.
  QFile::remove(p + ".idx");
  log.clear();
  C_KWDataInfoFile f(p);
  EXPECT_EQ(f.GetCount(), 0u);
  EXPECT_TRUE(QFile::exists(p + ".noidx"));
  EXPECT_EQ(log.filter("has no index").size(), 1);
}

TEST_F(OnDisk, TextsThatDoNotFitTheIndexAreRefused) {
  const QString p = Path("list");
  C_KWDataInfoFile f(p);
  f.Add(File("a").get());
  const QByteArray data = Bytes(p);
  log.clear();
  // Over 65535 bytes: the length would wrap.
  auto big = File("big");
  big->SetMeta(QString(70000, 'm'));
  EXPECT_FALSE(f.Add(big.get()));
  EXPECT_EQ(f.GetCount(), 1u);
  EXPECT_EQ(Bytes(p), data);
  EXPECT_EQ(log.filter("Erreur C_KWDataInfoFile.Add(").size(), 1);
  // A data file at 2 GiB: the offset would pass the signed 32-bit position.
  ASSERT_EQ(::truncate(p.toLocal8Bit().constData(), off_t(INT32_MAX) - 10), 0);
  EXPECT_FALSE(f.Add(File("late").get()));
  EXPECT_EQ(f.GetCount(), 1u);
  EXPECT_EQ(log.filter("Erreur C_KWDataInfoFile.Add(").size(), 2);
  EXPECT_EQ(Ids(f.GetAll(false)), QStringList{"/d/a"});
}

// An add whose text would pass the limit on file sizes is refused with its
// line and the system's reason (EFBIG) before a byte is written, never ended
// on the limit's signal (at its default, as a shell leaves it, or ignored):
// the files stay as they were.
TEST_F(OnDisk, AnAddPastTheLimitOnFileSizesIsRefused) {
  const QString p = Path("list");
  { C_KWDataInfoFile f(p); f.Add(File("a").get()); }
  const QByteArray data = Bytes(p), index = Bytes(p + ".idx");
  const QString reason = "(" + QString::number(EFBIG) + " / " + QString::number(EFBIG) + ")";
  for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
    SCOPED_TRACE(nvtest::Describe(signal));
    const int code = kwtest::detail::Forked([&] {
      C_KWDataInfoFile f(p);
      auto big = File("b");
      big->SetMeta(QString(200, 'm'));
      log.clear();
      if (!nvtest::LimitFileSizes(rlim_t(data.size()) + 100, signal)) return 121;
      if (f.Add(big.get())) return 1;
      return log.filter("Erreur C_KWDataInfoFile.Add(").filter(reason).size() == 1 ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Bytes(p), data);
    EXPECT_EQ(Bytes(p + ".idx"), index);
  }
  C_KWDataInfoFile again(p);
  EXPECT_EQ(Ids(again.GetAll(false)), QStringList{"/d/a"});
}

TEST_F(OnDisk, ContainerTravelsAsItsPath) {
  C_KWDataContainer::RegisterWithFactory();
  const QString p = Path("listing");
  QString text;
  {
    C_KWDataContainer c(p);
    EXPECT_TRUE(c.Add(File("a").get()));
    EXPECT_FALSE(c.Add(nullptr));
    text = c.Serialize();
    EXPECT_EQ(text, "type=18|" + p);
    EXPECT_FALSE(c.Unserialize("type=18"));
    EXPECT_FALSE(c.Unserialize("type=17|" + p));
    EXPECT_EQ(c.GetCount(), 1);
  }
  EXPECT_TRUE(QFile::exists(p));  // made from a path: the files stay

  I_KWSerialize* made = nullptr;
  ASSERT_TRUE(C_KWDataUtils::CreateFromSerialized(text, &made));
  std::unique_ptr<I_KWSerialize> owner(made);
  auto* c = dynamic_cast<C_KWDataContainer*>(made);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetCount(), 1);
  std::unique_ptr<I_KWDataInfo> a(c->GetAt(0));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetID(), "/d/a");
  EXPECT_EQ(c->GetAt(1), nullptr);
  c->Release();
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(c->GetAt(0), nullptr);
  EXPECT_FALSE(c->Add(File("b").get()));
  for (const char* suffix : {"", ".idx", ".count"}) EXPECT_FALSE(QFile::exists(p + suffix)) << suffix;

  // A container of a temporary file takes its files along.
  setenv("TMPDIR", dir.c_str(), 1);
  QString temp;
  {
    C_KWDataContainer t(false, true);
    t.Add(File("x").get());
    temp = t.GetFile()->GetFileName();
    EXPECT_TRUE(QFile::exists(temp));
  }
  EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(OnDisk, VersionTaggedFile) {
  const QString p = Path("tagged");
  for (const char* content : {"", "KW", "abcdef"}) {
    nvtest::WriteFile(p.toStdString(), content);
    C_KWFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.ReadVersionTag(), 0) << content;
    EXPECT_EQ(f.pos(), 0) << content;
  }
  {
    C_KWFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.WriteVersionTag(3);
    f.write("body");
  }
  C_KWFile f(p);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.ReadVersionTag(), 3);
  EXPECT_EQ(f.pos(), 4);
  EXPECT_EQ(f.readAll(), "body");
  EXPECT_EQ(Bytes(p).left(2), "KW");
  EXPECT_EQ(Bytes(p).at(2), 1);
}

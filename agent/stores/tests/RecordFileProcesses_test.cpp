// Record files between real processes: a second process adds while this one
// reads, and a writer killed at each of its writes, fsyncs and renames leaves
// a file that opens with every record it held before or after.
#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/stores/C_KWDataInfoFile.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace {

const std::string kPeer = std::string(NV_BIN_DIR) + "/kw_record_peer";

std::unique_ptr<C_KWDataFileInfo> File(const QString& name) {
  auto record = std::make_unique<C_KWDataFileInfo>();
  record->SetFullPath("/d/" + name);
  record->SetSize(10);
  return record;
}

QStringList Ids(QList<I_KWDataInfo*> records) {
  QStringList ids;
  for (I_KWDataInfo* r : records) {
    ids << r->GetID().mid(3);
    delete r;
  }
  return ids;
}

QSet<QString> Set(const QStringList& ids) { return QSet<QString>(ids.begin(), ids.end()); }

}  // namespace

TEST(RecordFileProcesses, OneAddsWhileAnotherReads) {
  const QString path = QString::fromStdString(nvtest::MakeTempDir("share")) + "/list";
  C_KWDataInfoFile reader(path);
  plat::Process writer = nvtest::StartProgram(kPeer, {"add", path.toStdString(), "p", "60"});
  int exitCode = -1;
  int reads = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  plat::Result ended = plat::kWaitTimeout;
  while (ended == plat::kWaitTimeout && std::chrono::steady_clock::now() < giveUp) {
    // Every read sees whole records in id order, as many as the count says.
    const QStringList ids = Ids(reader.GetAll(false));
    EXPECT_EQ(uint32_t(ids.size()), reader.GetCount());
    QStringList sorted = ids;
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(ids, sorted);
    EXPECT_EQ(Set(ids).size(), ids.size());
    ++reads;
    ended = writer.Wait(20, &exitCode);  // and the writer has room between reads
  }
  if (ended == plat::kWaitTimeout) {
    ADD_FAILURE() << "the writer did not end";
    writer.Signal(SIGKILL);
    writer.Wait(20000);
  }
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(Ids(reader.GetAll(false)).size(), 60);
  EXPECT_GT(reads, 0);
}

// Each operation is run in a child that dies at its Kth write, fsync or rename,
// for every K until it runs to its end.
TEST(RecordFileProcesses, KilledWriterLosesNoRecord) {
  KWSetLogSink([](int, uint32_t, uint32_t, const QString&) {});
  const QString dir = QString::fromStdString(nvtest::MakeTempDir("kill"));
  const QString pristine = dir + "/pristine";
  {
    C_KWDataInfoFile f(pristine);
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) f.Add(File(id).get());
    f.Delete(File("f").get());  // dead bytes for the compaction
  }
  const QStringList before{"a", "b", "c", "d", "e"};
  struct Case {
    const char* op;
    QStringList after;
  };
  const Case cases[] = {{"add", {"a", "b", "bz", "c", "d", "e"}},
                        {"delete", {"a", "b", "d", "e"}},
                        {"takefirst", {"b", "c", "d", "e"}},
                        {"getn", {"d", "e"}},
                        {"compact", before}};
  const QString path = dir + "/list";
  for (const Case& c : cases) {
    int killedAt = 0;
    for (int k = 1; k < 200; ++k) {
      C_KWDataInfoFile::RemoveFiles(path);
      DelFile(path + ".idx.compacted");
      DelFile(path + "tmp");
      ASSERT_TRUE(C_KWDataInfoFile::CopyFiles(pristine, path));
      const int code = nvtest::RunProgram(kPeer, {"kill", path.toStdString(), c.op, std::to_string(k)});
      C_KWDataInfoFile reopened(path);
      const QStringList ids = Ids(reopened.GetAll(false));
      const QSet<QString> seen = Set(ids);
      EXPECT_TRUE(seen == Set(before) || seen == Set(c.after))
          << c.op << " killed at " << k << ": " << ids.join(',').toStdString();
      EXPECT_LE(ids.size(), seen.size() + 1) << c.op << " at " << k;  // at worst one twice
      EXPECT_EQ(uint32_t(ids.size()), reopened.GetCount()) << c.op << " at " << k;
      if (code == 0) {
        EXPECT_EQ(seen, Set(c.after)) << c.op;
        EXPECT_EQ(ids.size(), seen.size()) << c.op;
        break;
      }
      ASSERT_EQ(code, 128 + 9) << c.op << " at " << k;
      killedAt = k;
    }
    EXPECT_GT(killedAt, 1) << c.op;  // the sweep passed through the operation's writes
  }
  KWSetLogSink({});
}

// The exported factory, peer release, the metadata variables and the
// ownership-override warning box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "FullDisk.h"
#include "TestSupport.h"
#include "VarbankTestObjects.h"
#include "loom/varbank/IDataPeerFactory.h"

using namespace vbtest;

namespace {

const VariableIdentifier kCount("@LOOM\\MetaData:datapeer_count");
const VariableIdentifier kNames("@LOOM\\MetaData:variable_names");
const VariableIdentifier kList("@LOOM\\MetaData:variables");
const VariableIdentifier kTrigger("@LOOM\\MetaData\\Triggers:update");
const char* const kSlot = SLOT(OnChanged(VariableIdentifier, QVariant));

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApp(); }
  void TearDown() override { LOOM_ShutDownDataPeerFactory(); }
};

}  // namespace

TEST_F(FactoryTest, ExportsAreVisibleAndInternalsAreNot) {
  void* handle = dlopen("libVarbank.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dlsym(handle, "LOOM_DataPeerFactory"), nullptr);
  EXPECT_NE(dlsym(handle, "LOOM_ShutDownDataPeerFactory"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZTV21VariableAccessHandler"),
            nullptr);
  dlclose(handle);
}

TEST_F(FactoryTest, OneFactoryUntilShutDown) {
  IDataPeerFactory& first = LOOM_DataPeerFactory(false);
  EXPECT_EQ(&LOOM_DataPeerFactory(true), &first);
  IDataPeer* peer = first.CreateDataPeer();
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@F:x")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@F:x"), 5));
  EXPECT_TRUE(LOOM_ShutDownDataPeerFactory());
  EXPECT_FALSE(LOOM_ShutDownDataPeerFactory());

  IDataPeer* fresh = LOOM_DataPeerFactory(false).CreateDataPeer();
  EXPECT_EQ(fresh->GetValue(VariableIdentifier("@F:x"), "none"), QVariant("none"));

  LOOM_DataPeerFactory(false).DeleteAll();
  EXPECT_EQ(LOOM_DataPeerFactory(false).CreateDataPeer(), nullptr);
  LOOM_DataPeerFactory(false).StopNotifications();  // no store: nothing happens
}

TEST_F(FactoryTest, DeletingAPeerReleasesWhatItHeld) {
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* a = factory.CreateDataPeer();
  IDataPeer* b = factory.CreateDataPeer();
  const VariableIdentifier owned("@F:owned"), referenced("@F:referenced"), watched("@F:watched");
  Receiver receiver;
  ASSERT_TRUE(a->TakeOwnership(owned));
  ASSERT_TRUE(a->SetValue(owned, 1));
  a->Reference(referenced);
  ASSERT_TRUE(b->SetValue(referenced, 2));
  ASSERT_TRUE(a->Subscribe(watched, &receiver, kSlot));
  EXPECT_FALSE(b->TakeOwnership(owned));

  factory.DeleteDataPeer(a);
  EXPECT_TRUE(b->TakeOwnership(owned));  // at once
  EXPECT_EQ(b->GetValue(owned, "gone"), QVariant("gone"));
  EXPECT_EQ(b->GetValue(referenced, "gone"), QVariant("gone"));
  EXPECT_FALSE(b->SetValue(watched, 3));  // no subscriber any more
  QCoreApplication::processEvents();
  EXPECT_EQ(receiver.Count(), 0);
  factory.DeleteDataPeer(nullptr);
}

TEST_F(FactoryTest, MetadataVariablesFollowTheStore) {
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* reader = nullptr;
  // Before the first peer the count has no value.
  {
    IDataPeer* first = factory.CreateDataPeer();
    EXPECT_EQ(first->GetValue(kCount), QVariant(1));
    reader = first;
  }
  IDataPeer* second = factory.CreateDataPeer();
  IDataPeer* third = factory.CreateDataPeer();
  EXPECT_EQ(reader->GetValue(kCount), QVariant(3));
  factory.DeleteDataPeer(third);
  EXPECT_EQ(reader->GetValue(kCount), QVariant(2));
  EXPECT_FALSE(reader->SetValue(kCount, 99));  // owned by the metadata peer

  Receiver receiver;
  ASSERT_TRUE(reader->Subscribe(kCount, &receiver, kSlot));
  ASSERT_TRUE(second->TakeOwnership(VariableIdentifier("@App:zeta")));
  ASSERT_TRUE(second->SetValue(kTrigger, 1));
  ASSERT_TRUE(WaitFor([&] { return reader->GetValue(kNames).isValid(); }));
  const QStringList names = reader->GetValue(kNames).toStringList();
  const QStringList expected = {"@App:zeta", "@LOOM\\MetaData:datapeer_count", "@LOOM\\MetaData:variable_names",
                                "@LOOM\\MetaData:variables", "@LOOM\\MetaData\\Triggers:update"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(reader->GetValue(kList).toString(),
            QString("{@App:zeta}, {@LOOM\\MetaData:datapeer_count}, {@LOOM\\MetaData:variable_names}, "
                    "{@LOOM\\MetaData:variables}, {@LOOM\\MetaData\\Triggers:update}"));
  // The update writes the count again, which notifies although it is unchanged.
  ASSERT_TRUE(WaitFor([&] { return receiver.Count() == 1; }));
  EXPECT_EQ(receiver.Calls()[0].value, QVariant(2));

  // After StopNotifications writes still land, but no update follows.
  ASSERT_TRUE(second->TakeOwnership(VariableIdentifier("@App:alpha")));
  factory.StopNotifications();
  ASSERT_TRUE(second->SetValue(kTrigger, 2));
  EXPECT_EQ(reader->GetValue(kTrigger), QVariant(2));
  QCoreApplication::processEvents();
  EXPECT_FALSE(reader->GetValue(kNames).toStringList().contains("@App:alpha"));
  reader->Unsubscribe(&receiver);
}

// The box that `writer`'s write of `x` over another peer's ownership shows,
// once it is shown; null when the write is refused or no box comes.
static QMessageBox* OverriddenBox(const VariableIdentifier& x, IDataPeer*& writer) {
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* owner = factory.CreateDataPeer();
  writer = factory.CreateDataPeer();
  if (!owner->TakeOwnership(x) || !writer->SetValue(x, 1, IgnoreOwnership)) return nullptr;
  QMessageBox* box = nullptr;
  WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) box = m;
    }
    return box != nullptr;
  });
  return box;
}

TEST_F(FactoryTest, IgnoreOwnershipShowsTheBoxUntilSilencedForToday) {
  const VariableIdentifier x("@F:guarded");
  IDataPeer* b = nullptr;
  QMessageBox* box = OverriddenBox(x, b);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QString("Variable ownership overridden"));
  EXPECT_TRUE(box->text().startsWith("Variable: '@F:guarded' was overridden using the IgnoreOwnership flag."));
  QAbstractButton* later = nullptr;
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == "Do not remind again today") later = button;
  }
  ASSERT_NE(later, nullptr);
  later->click();
  QSettings settings("Norvane", "VariableAccessGuard");
  EXPECT_EQ(settings.value("IgnoreOwnershipWarningStamp").toString(), QDate::currentDate().toString(Qt::TextDate));
  QCoreApplication::processEvents();

  // Silenced for today: the next override logs but shows nothing.
  ASSERT_TRUE(b->SetValue(x, 2, IgnoreOwnership));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
  }
}

TEST_F(FactoryTest, DeletingAPeerTwiceDeletesItOnce) {
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* reader = factory.CreateDataPeer();
  IDataPeer* gone = factory.CreateDataPeer();
  IDataPeer* kept = factory.CreateDataPeer();
  factory.DeleteDataPeer(gone);
  MessageLog log;
  factory.DeleteDataPeer(gone);  // no longer the factory's: left alone
  EXPECT_TRUE(log.Contains("DataPeerFactory::DeleteDataPeer"));
  EXPECT_EQ(reader->GetValue(kCount), QVariant(2));
  ASSERT_TRUE(kept->TakeOwnership(VariableIdentifier("@F:kept")));
}

TEST_F(FactoryTest, OwnershipWarningOutlivesTheRecord) {
  QSettings("Norvane", "VariableAccessGuard").remove("IgnoreOwnershipWarningStamp");
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* a = factory.CreateDataPeer();
  IDataPeer* b = factory.CreateDataPeer();
  const VariableIdentifier x("@F:shortlived");
  ASSERT_TRUE(a->TakeOwnership(x));
  ASSERT_TRUE(b->SetValue(x, 1, IgnoreOwnership));
  // The owner goes before the queued warning runs, and the record with it.
  factory.DeleteDataPeer(a);
  EXPECT_FALSE(b->GetValue(x).isValid());
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* m = qobject_cast<QMessageBox*>(w); m && m->isVisible()) box = m;
    }
    return box != nullptr;
  }));
  EXPECT_TRUE(box->text().startsWith("Variable: '@F:shortlived' was overridden"));
  box->close();
}

// The day's silence is kept whole or not at all: on a full disk, or past a
// limit on file sizes, the stamp of before stays and the reason is warned of.
// Each click is made in a child (on a small file system of its own, filled
// up, or with the limit), which hands the file and its warnings back.
TEST_F(FactoryTest, ASilenceThatCannotBeKeptLeavesTheStampOfBefore) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string path = QSettings("Norvane", "VariableAccessGuard").fileName().toStdString();
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string before = "[General]\nIgnoreOwnershipWarningStamp=Mon Jan 1 2001\n";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  ASSERT_TRUE(nvtest::WriteFile(path, before));
  IDataPeer* writer = nullptr;
  QMessageBox* box = OverriddenBox(VariableIdentifier("@F:kept"), writer);
  ASSERT_NE(box, nullptr);
  QAbstractButton* later = nullptr;
  for (QAbstractButton* button : box->buttons())
    if (button->text() == "Do not remind again today") later = button;
  ASSERT_NE(later, nullptr);
  // On a full disk, then under a limit on file sizes with its signal at its
  // default (as a shell leaves it) and ignored.
  for (const int way : {0, 1, 2}) {
    const bool full = way == 0;
    const nvtest::SizeSignal signal = way == 1 ? nvtest::SizeSignal::kDefault : nvtest::SizeSignal::kIgnored;
    SCOPED_TRACE(full ? "on a full disk" : std::string("under a limit on file sizes, ") + nvtest::Describe(signal));
    auto body = [&](int report) -> int {
      if (!nvtest::WriteFile(path, before)) return 2;
      if (full ? !nvtest::FillUp(folder) : !nvtest::LimitFileSizes(8, signal)) return 3;
      MessageLog log;
      later->click();
      const std::string text = nvtest::ReadFile(path) + '\0' + log.Messages().join('\n').toStdString();
      return nvtest::HandBack(report, text) ? 0 : 4;
    };
    const nvtest::ChildReport ran = nvtest::InChild(full, folder, 1 << 20, body);
    const int code = ran.code;
    const std::string& text = ran.text;
    ASSERT_EQ(code, 0);
    const size_t end = text.find('\0');
    EXPECT_EQ(text.substr(0, end), before);
    const std::string warned = end == std::string::npos ? std::string() : text.substr(end + 1);
    const std::string reason = std::strerror(full ? ENOSPC : EFBIG);
    EXPECT_NE(warned.find("cannot keep the reminder silenced in " + path + ": " + reason), std::string::npos)
        << warned;
  }
  box->close();
}

// The value formatters with their wording read from shared variables, and the
// provided size formatter answering readers on its own thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QVariantMap>
#include <memory>

#include "TestSupport.h"
#include "loom/localization/FileSize.h"
#include "loom/localization/FormatterFactory.h"
#include "loom/localization/FriendlyDateTime.h"
#include "loom/localization/SecondsSince.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so all of them
// are static. Qt allows one application object per process; repeated calls hand back the same one,
// and it is not deleted.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "formatters_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

QStringList g_warnings;
// Debug output is dropped, while every other message is kept in order, because the tests compare
// the whole list and one extra warning fails them.
void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) g_warnings << text;
}

class Formatters : public ::testing::Test {
 protected:
  // The application has to exist before the events that carry variable changes can be processed.
  // The list is emptied here so that no test sees the warnings of the one before.
  void SetUp() override {
    App();
    g_warnings.clear();
    qInstallMessageHandler(Capture);
    peer = LOOM_DataPeerFactory(false).CreateDataPeer();
  }
  void TearDown() override {
    LOOM_DataPeerFactory(false).DeleteDataPeer(peer);
    qInstallMessageHandler(nullptr);
  }
  // Takes a reference before the write, so that this peer holds the variable. Nothing here gives
  // the reference back; it lasts until TearDown deletes the peer.
  void Define(const VariableIdentifier& id, const QVariant& value) {
    peer->Reference(id);
    peer->SetValue(id, value);
  }
  IDataPeer* peer = nullptr;
};

// Subscriptions name the slot by text, "1OnChange()", where the 1 is the prefix that Qt's SLOT
// macro puts before a slot's signature. Renaming the slot would still compile but break the
// subscription.
class Receiver : public QObject {
  Q_OBJECT
 public slots:
  void OnChange() { ++changes; }

 public:
  int changes = 0;
};

// Each key is a power of two: "10" stands for 2^10 = 1024 bytes and "20" for 2^20 = 1048576. So
// 1536 gives 1536 / 1024 = 1.50 KB, while the unit "0" shows a whole number without decimals.
const QVariantMap kUnits = {{"0", "%1 B"}, {"10", "%1 KB"}, {"20", "%1 MB"}};

TEST_F(Formatters, FileSizeScalesToTheUnitsItIsGiven) {
  Define(FileSize::PostfixesId(), kUnits);
  FileSize size(peer);
  // An empty warning means that none may be logged. The number 2^40 lies far above the largest
  // unit given, and the test expects its plain digits with a warning, not 1048576.00 MB.
  struct Case {
    QVariant raw;
    QString text;
    QString warning;
  } cases[] = {
      {0, "0 B", ""},
      {1023, "1023 B", ""},
      {1024, "1.00 KB", ""},
      {1536, "1.50 KB", ""},
      {1048576, "1.00 MB", ""},
      {qulonglong(1) << 40, "1099511627776",
       "FileSize::FormatString(1099511627776) no formatter found for this number. There are 3 formatters available."},
      {"abc", "abc", "FileSize::FormatString(abc) could not convert input to number."},
  };
  for (const Case& c : cases) {
    g_warnings.clear();
    EXPECT_EQ(size.FormatString(c.raw), c.text) << c.raw.toString().toStdString();
    EXPECT_EQ(g_warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
  }
  // A unit without a place for the number stands alone.
  peer->SetValue(FileSize::PostfixesId(), QVariantMap{{"10", "lots"}}, NotifySelf);
  // The formatter shares the peer that writes, hence NotifySelf above. The new units are polled
  // for while events run; 2048 falls under the unit "10", whose text has no %1.
  ASSERT_TRUE(nvtest::WaitFor([&] {
    QCoreApplication::processEvents();
    return size.FormatString(2048) == "lots";
  }));
}

TEST_F(Formatters, SecondsSinceCountsInTheLargestWholeUnit) {
  const char* package = "Localization\\Formatters\\Date\\Friendly";
  Define(VariableIdentifier("seconds_ago", package), "%1 s ago");
  Define(VariableIdentifier("minutes_ago", package), "%1 min ago");
  Define(VariableIdentifier("hours_ago", package), "%1 h ago");
  Define(VariableIdentifier("days_ago", package), "%1 d ago");
  SecondsSince since(peer);
  // Pairs each limit with the second before it, since parts of a unit are cut off, not rounded:
  // 3599 / 60 gives 59 min and 86399 / 3600 gives 23 h.
  const QPair<int, QString> cases[] = {{59, "59 s ago"},   {60, "1 min ago"}, {3599, "59 min ago"},
                                       {3600, "1 h ago"},  {86399, "23 h ago"}, {86400, "1 d ago"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(since.FormatString(seconds), text) << seconds;
  // Without wording the seconds themselves are shown.
  EXPECT_EQ(SecondsSince(nullptr).FormatString(4000), "4000");
}

TEST_F(Formatters, FriendlyDateTimeNamesNearDays) {
  // The expected texts are built with the same system locale, so the test holds whatever date and
  // time format the machine uses.
  QLocale locale = QLocale::system();
  QDate today = QDate::currentDate();
  auto at = [](QDate date) { return QDateTime(date, QTime(14, 5)).toString(Qt::ISODate); };
  QString time = locale.toString(QTime(14, 5), QLocale::ShortFormat);
  // Without a peer there are no variables to read, so the built-in English words are expected. The
  // second argument leaves out the time.
  FriendlyDateTime full(nullptr, false), dateOnly(nullptr, true);
  EXPECT_EQ(full.FormatString(at(today)), "Today, " + time);
  EXPECT_EQ(full.FormatString(at(today.addDays(-1))), "Yesterday, " + time);
  EXPECT_EQ(full.FormatString(at(today.addDays(1))), "Tomorrow, " + time);
  EXPECT_EQ(full.FormatString(at(today.addDays(-2))),
            locale.toString(today.addDays(-2), QLocale::ShortFormat) + ", " + time);
  EXPECT_EQ(dateOnly.FormatString(at(today.addDays(-1))), "Yesterday");
  // Text that is no date yields an empty day and an empty time, which leaves just the separator
  // between them.
  EXPECT_EQ(full.FormatString("not a date"), ", ");
  // Wording from the language's variables.
  const char* package = "Localization\\Formatters\\FriendlyDateTime";
  Define(VariableIdentifier("today_word", package), QString::fromUtf8("T\xc3\xa4n\xc3\xa4\xc3\xa4n"));
  Define(VariableIdentifier("full_format", package), "%1 klo %2");
  EXPECT_EQ(FriendlyDateTime(peer, false).FormatString(at(today)),
            QString::fromUtf8("T\xc3\xa4n\xc3\xa4\xc3\xa4n klo ") + time);
}

TEST_F(Formatters, FormatNamesAreExact) {
  // A blank name asks for no formatter and gives null silently, whereas an unknown one also warns.
  // Case counts, but blanks around a name do not, as " friendly_date " shows below.
  EXPECT_EQ(FormatterFactory::FromFormatName(peer, "  "), nullptr);
  EXPECT_TRUE(g_warnings.isEmpty());
  EXPECT_EQ(FormatterFactory::FromFormatName(peer, "FileSize"), nullptr);
  EXPECT_EQ(g_warnings, QStringList{"FormatterFactory::FromFormatName, formatName='FileSize' not recognized!"});
  for (const char* name : {"filesize", " friendly_date ", "friendly_date_time", "friendly_seconds_since"})
    EXPECT_NE(std::unique_ptr<Formatter>(FormatterFactory::FromFormatName(peer, name)), nullptr) << name;
}

TEST_F(Formatters, ProvidedSizeAnswersReadersAndAnnouncesNewUnits) {
  Define(FileSize::PostfixesId(), kUnits);
  IDataPeer* providing = LOOM_DataPeerFactory(false).CreateDataPeer();
  auto factory = std::make_unique<FormatterFactory>(providing);
  factory->start();
  const VariableIdentifier provided("filesize", "Localization\\Formatters");
  // The thread may not be answering yet, so the first read is repeated. Until it does, a read
  // returns its third argument, "none".
  ASSERT_TRUE(nvtest::WaitFor([&] { return peer->GetValue(provided, 2048, "none").toString() == "2.00 KB"; }));
  EXPECT_EQ(peer->GetValue(provided, 3 * 1048576, "none").toString(), "3.00 MB");

  Receiver receiver;
  ASSERT_TRUE(peer->Subscribe(provided, &receiver, "1OnChange()"));
  peer->SetValue(FileSize::PostfixesId(), QVariantMap{{"10", "%1 KiB"}});
  // The change reaches the receiver through this thread's event loop, so the wait has to process
  // events.
  ASSERT_TRUE(nvtest::WaitFor([&] {
    QCoreApplication::processEvents();
    return receiver.changes > 0;
  }));
  EXPECT_EQ(peer->GetValue(provided, 2048, "none").toString(), "2.00 KiB");

  // The thread must have ended before its object is destroyed, and the object must be gone before
  // the peer it works with is deleted.
  factory->exit(0);
  factory->wait();
  factory.reset();
  EXPECT_EQ(peer->GetValue(provided, 2048, "none").toString(), "none");
  LOOM_DataPeerFactory(false).DeleteDataPeer(providing);
}

}  // namespace

#include "formatters_test.moc"

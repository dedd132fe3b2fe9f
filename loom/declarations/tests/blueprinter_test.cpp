// The declaration handler on real widget trees over a real data layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPixmap>
#include <QThread>
#include <memory>
#include <thread>

#include "TestSupport.h"
#include "loom/control/IControlCore.h"
#include "loom/declarations/Blueprinter.h"
#include "loom/declarations/Declaration.h"
#include "loom/varbank/IDataPeerFactory.h"

using blueprinter::Blueprinter;
using blueprinter::Declaration;

namespace {

// Holds the messages since SetUp, in order. It is global because a Qt message handler is a plain
// function with no place for state. Debug lines are left out, which lets tests compare the size or
// content of the whole log.
QStringList g_log;
void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) g_log.append(text);
}
// Counts lines, not occurrences: a line that contains the part twice adds one.
int Logged(const QString& part) {
  int n = 0;
  for (const QString& line : std::as_const(g_log)) n += line.contains(part) ? 1 : 0;
  return n;
}

// A control core that only makes data peers, from the real factory.
class TestCore : public IControlCore {
 public:
  QString GetApplicationPath() override { return {}; }
  QSet<QString> GetUiPaths() override { return {}; }
  QSet<QString> GetDataPaths() override { return {}; }
  QSet<QString> GetToolPaths() override { return {}; }
  IDialogManager* GetDialogManager() override { return nullptr; }
  IPlugInManager* GetPlugInManager() override { return nullptr; }
  IToolManager* GetToolManager() override { return nullptr; }
  blueprinter::IInterpreter* GetInterpreter() override { return nullptr; }
  IDataPeer* CreateDataPeer() override {
    // Counts creations only and never goes down, so a test can tell whether the handler asked for
    // a peer at all.
    ++peers;
    return LOOM_DataPeerFactory(false).CreateDataPeer();
  }
  void DeleteDataPeer(IDataPeer* peer) override { LOOM_DataPeerFactory(false).DeleteDataPeer(peer); }
  ProductConfiguration* GetConfiguration(const int&) override { return nullptr; }
  ProductConfiguration* GetFullConfiguration() override { return nullptr; }
  QMutex* GetMutex() override { return &mutex; }
  QString GetConfigurationFilesKey() override { return {}; }
  int GetChannelId() override { return 0; }
  int GetDelayLoadFamilyId() override { return 0; }
  int peers = 0;
  QMutex mutex;
};

// Records the thread of each change of one dynamic property.
struct ThreadProbe : QObject {
  QList<QThread*> threads;
  bool eventFilter(QObject*, QEvent* event) override {
    // Qt sends this event synchronously from setProperty, so the current thread is the one that
    // wrote the property. Declared Qt properties such as text do not raise it.
    if (event->type() == QEvent::DynamicPropertyChange) threads.append(QThread::currentThread());
    // Returning false lets the event go on to the widget.
    return false;
  }
};

class BlueprinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object is made by the first test and kept for the later ones, since widgets
    // cannot exist without it.
    if (!QCoreApplication::instance()) {
      // QApplication keeps references to argc and argv, so they are static to outlive this call.
      static int argc = 1;
      static char name[] = "blueprinter_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    qInstallMessageHandler(Capture);
    g_log.clear();
    peer = LOOM_DataPeerFactory(false).CreateDataPeer();
    form = std::make_unique<QWidget>();
    form->setObjectName(QStringLiteral("form"));
    form->setWindowTitle(QStringLiteral("Form"));
    label = Make<QLabel>(form.get(), "label");
    check = Make<QCheckBox>(form.get(), "check");
    // The edits sit one level deeper than label and check, which gives the tests a page to select
    // in Save and a longer path to walk.
    auto* page1 = Make<QWidget>(form.get(), "page1");
    auto* page2 = Make<QWidget>(form.get(), "page2");
    edit1 = Make<QLineEdit>(page1, "edit1");
    edit2 = Make<QLineEdit>(page2, "edit2");
    handler = std::make_unique<Blueprinter>(&core);
  }
  void TearDown() override {
    // The handler goes first, while the widgets it works on and the data layer still exist. The
    // factory is shut down after the form, and the message handler stays until the end to catch
    // what these steps log.
    handler.reset();
    form.reset();
    LOOM_ShutDownDataPeerFactory();
    qInstallMessageHandler(nullptr);
  }
  template <typename W>
  static W* Make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
  }
  void Set(const char* id, const QVariant& value) {
    peer->Reference(VariableIdentifier(id));
    // A failed assertion leaves only this helper; the test that called it carries on with the
    // failure recorded.
    ASSERT_TRUE(peer->SetValue(VariableIdentifier(id), value));
  }
  bool Add(QObject* widget, const char* property, const char* statement, bool initialize = false) {
    const QString name = QString::fromLatin1(property);
    // The flag after the package name follows from the prefix: true for "~" names and false for
    // "_" names.
    return handler->AddDeclaration(form.get(), widget, name, QString::fromUtf8(statement), QStringLiteral("Form"),
                                   name.startsWith(QLatin1Char('~')), initialize);
  }
  // Another peer writes from a thread of its own.
  static void WriteFromThread(const char* id, const QVariant& value) {
    // Capturing by reference works only because the thread is joined before this function returns.
    // After the join the value is written, but widgets may still wait for the event loop.
    std::thread writer([&] {
      IDataPeer* other = LOOM_DataPeerFactory(false).CreateDataPeer();
      other->SetValue(VariableIdentifier(id), value);
    });
    writer.join();
  }
  static bool Settle(const std::function<bool()>& done) {
    // Changes from other threads reach the widgets through queued calls, so events have to be
    // processed on every poll before the condition is tested.
    return nvtest::WaitFor([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }

  // The handler is given a pointer to this core, so the core has to outlive it.
  TestCore core;
  IDataPeer* peer = nullptr;
  std::unique_ptr<QWidget> form;
  // The form owns these widgets; the pointers dangle once TearDown has reset it.
  QLabel* label = nullptr;
  QCheckBox* check = nullptr;
  QLineEdit* edit1 = nullptr;
  QLineEdit* edit2 = nullptr;
  std::unique_ptr<Blueprinter> handler;
};

}  // namespace

// Names without a marker are refused, and a refused name must not cost a data peer.
TEST_F(BlueprinterTest, OnlyFrameworkNamesAreDeclared) {
  EXPECT_FALSE(Add(label, "text", "'x'"));
  // Comparing the whole list also shows that nothing else was logged.
  EXPECT_EQ(g_log, QStringList("Blueprinter::AddDeclaration: 'text' is not LOOM property"));
  EXPECT_FALSE(Add(label, "", "'x'"));
  EXPECT_EQ(core.peers, 0);

  ASSERT_TRUE(Add(label, "_text", "'declared'"));
  EXPECT_EQ(core.peers, 1);  // one data peer per declaration
  // A default for a name already declared, whatever its prefix, adds nothing.
  EXPECT_FALSE(handler->AddDefaultDeclaration(form.get(), label, QStringLiteral("~text"), QStringLiteral("'default'"),
                                              QStringLiteral("Form")));
  EXPECT_TRUE(handler->AddDefaultDeclaration(form.get(), label, QStringLiteral("~toolTip"),
                                             QStringLiteral("'tip'"), QStringLiteral("Form")));
  // A statement that does not parse still gives a declaration, which never writes.
  EXPECT_TRUE(Add(label, "~statusTip", "(((", false));
  // Set after the declaration was added, so a write during Update would replace it.
  label->setStatusTip(QStringLiteral("kept"));
  handler->Update();
  EXPECT_EQ(label->text(), QStringLiteral("declared"));
  EXPECT_EQ(label->toolTip(), QStringLiteral("tip"));
  EXPECT_EQ(label->statusTip(), QStringLiteral("kept"));
}

// Each declaration is logged as a debug line of the default category, before
// and after; with debug lines off nothing reaches the handler.
TEST_F(BlueprinterTest, DeclarationsWriteTheirDebugLines) {
  // Static, because a lambda used as a message handler may not capture anything.
  static QStringList lines;
  lines.clear();
  // Replaces Capture for the rest of this test; TearDown removes whichever handler is installed.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("Blueprinter::AddDeclaration")))
      lines.append(QStringLiteral("%1 %2 %3").arg(type).arg(QLatin1String(context.category), text));
  });
  ASSERT_TRUE(Add(label, "~text", "'a, b' + @App:x"));
  // The leading 0 is the numeric value of QtDebugMsg.
  EXPECT_EQ(lines, QStringList({"0 default Blueprinter::AddDeclaration(,,~text, 'a, b' + @App:x, Form)",
                                "0 default Blueprinter::AddDeclaration completed"}));
  lines.clear();
  QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
  ASSERT_TRUE(Add(label, "~toolTip", "'b'"));
  // Filter rules apply to the whole process, so they are reset at once to keep later tests
  // unaffected.
  QLoggingCategory::setFilterRules(QString());
  EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
}

// One label follows declared, dynamic and visibility properties, first through Update and then
// through writes from other threads. The probe checks that dynamic properties are still written on
// the test's own thread.
TEST_F(BlueprinterTest, PropertiesFollowStatementsAndChangesFromAnotherThread) {
  Set("@Form:v", 1);
  Set("@Form:on", false);
  Set("@Form:show", true);
  ThreadProbe probe;
  label->installEventFilter(&probe);
  // A child is visible only if its parents are, so the form must be shown for the visibility
  // checks to mean anything.
  form->show();
  ASSERT_TRUE(Add(label, "~text", "'n=' + @Form:v"));
  ASSERT_TRUE(Add(label, "~enabled", "@Form:on"));
  ASSERT_TRUE(Add(label, "~visible", "@Form:show", true));
  ASSERT_TRUE(Add(label, "~note", "@Form:v * 2"));  // a dynamic property
  ASSERT_TRUE(Add(form.get(), "~windowTitle", "'Title'", true));
  // A localizable name the class does not declare is marked as a dynamic property.
  label->setProperty("loc_caption", QStringList{"a", "b"});
  ASSERT_TRUE(Add(label, "~loc_caption", "'c'", true));
  // Until the first update the widget stays hidden and the titles are marked.
  EXPECT_FALSE(label->isVisible());
  EXPECT_EQ(form->windowTitle(), QString(QChar(0x25BA)) + QStringLiteral("Form"));
  const QString mark(QChar(0x25BA));
  // A list is marked entry by entry, not as a whole.
  EXPECT_EQ(label->property("loc_caption"), QVariant(QStringList{mark + "a", mark + "b"}));
  handler->ConnectPropertyCrossReferences();
  handler->Update();
  EXPECT_EQ(label->text(), QStringLiteral("n=1"));
  EXPECT_FALSE(label->isEnabled());
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Title"));

  WriteFromThread("@Form:v", 5);
  WriteFromThread("@Form:on", true);
  WriteFromThread("@Form:show", false);
  // isHidden looks at the label itself; isVisible would also be false if only the form were
  // hidden.
  ASSERT_TRUE(Settle([&] { return label->text() == QStringLiteral("n=5") && label->isEnabled() && label->isHidden(); }));
  // The statement doubles the value: 5 * 2.
  EXPECT_EQ(label->property("note"), QVariant(10));
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(probe.threads.isEmpty());
  for (QThread* thread : std::as_const(probe.threads)) EXPECT_EQ(thread, QThread::currentThread());
  label->removeEventFilter(&probe);

  // After Clear nothing updates; the widgets keep their last values.
  handler->Clear();
  WriteFromThread("@Form:v", 6);
  // Processing events and calling Update covers both ways in which the 6 could still reach the
  // label.
  QCoreApplication::processEvents();
  handler->Update();
  EXPECT_EQ(label->text(), QStringLiteral("n=5"));
}

// Covers map entries stored on a widget, and readers that follow a property written by another
// declaration. It also shows how the moment of connecting decides which readers follow.
TEST_F(BlueprinterTest, ConstantMapsAndCrossReferences) {
  EXPECT_TRUE(handler->AddConstMapDeclaration(label, QStringLiteral("~texts['title']"), QStringLiteral("Hello")));
  EXPECT_TRUE(handler->AddConstMapDeclaration(label, QStringLiteral("~texts[other]"), QStringLiteral("Other")));
  // A quote on one side only is refused, and the map checked below shows no trace of it.
  EXPECT_FALSE(handler->AddConstMapDeclaration(label, QStringLiteral("~texts['title]"), QStringLiteral("x")));
  // Entries with the same map name gather in one dynamic property, keyed without the quotes.
  EXPECT_EQ(label->property("texts"), QVariant(QVariantMap({{"title", "Hello"}, {"other", "Other"}})));
  ASSERT_TRUE(Add(label, "~text", "@Widget:texts['title']"));

  Set("@Form:checked", false);
  // The reader is added before the declaration of check that it reads. This works because both
  // exist by the time the references are connected.
  ASSERT_TRUE(Add(label, "~enabled", "@TopWidget\\check:checked"));
  ASSERT_TRUE(Add(check, "_checked", "@Form:checked"));
  handler->ConnectPropertyCrossReferences();
  handler->Update();
  EXPECT_EQ(label->text(), QStringLiteral("Hello"));
  EXPECT_FALSE(label->isEnabled());
  // The reader is updated within the same queued call that updates check.
  WriteFromThread("@Form:checked", true);
  ASSERT_TRUE(Settle([&] { return check->isChecked(); }));
  // No second wait is needed, since the reader changes together with check.
  EXPECT_TRUE(label->isEnabled());

  // A second connection links readers added since to what they read; a
  // reader connected before the declaration it reads existed stays apart.
  auto* late = Make<QLabel>(form.get(), "late");
  ASSERT_TRUE(Add(late, "~enabled", "@TopWidget\\check:checked"));
  // Nothing writes readOnly of edit1 yet, so the connection below finds no declaration to link
  // this reader to.
  ASSERT_TRUE(Add(edit2, "~enabled", "@TopWidget\\page1\\edit1:readOnly"));
  handler->ConnectPropertyCrossReferences();
  ASSERT_TRUE(Add(edit1, "_readOnly", "@Form:checked"));
  handler->ConnectPropertyCrossReferences();
  handler->Update();
  EXPECT_TRUE(late->isEnabled());
  EXPECT_TRUE(edit1->isReadOnly());
  EXPECT_FALSE(edit2->isEnabled());  // read before edit1's own update
  WriteFromThread("@Form:checked", false);
  ASSERT_TRUE(Settle([&] { return !check->isChecked() && !edit1->isReadOnly(); }));
  EXPECT_FALSE(label->isEnabled());
  // The late label follows too, so the second connection did link it.
  EXPECT_FALSE(late->isEnabled());
  EXPECT_FALSE(edit2->isEnabled());
  WriteFromThread("@Form:checked", true);
  ASSERT_TRUE(Settle([&] { return check->isChecked() && edit1->isReadOnly(); }));
  // edit1 is read-only again, which would enable edit2 if it were linked; staying disabled proves
  // that it is not.
  EXPECT_FALSE(edit2->isEnabled());
}

TEST_F(BlueprinterTest, UnknownLocalizedReferenceIsReportedOnce) {
  label->setProperty("loc_caption", QStringLiteral("c"));
  ASSERT_TRUE(Add(label, "~text", "@Widget:loc_caption"));
  ASSERT_TRUE(Add(label, "~toolTip", "@Widget:objectName"));  // an ordinary property: silent
  handler->ConnectPropertyCrossReferences();
  // Connecting again must not repeat the report.
  handler->ConnectPropertyCrossReferences();
  EXPECT_EQ(Logged(QStringLiteral("Reference to unknown property")), 1) << g_log.join('\n').toStdString();
  EXPECT_EQ(Logged(QStringLiteral("QLabel#label:loc_caption")), 1);
  // The size of the whole log also rules out a message about objectName.
  EXPECT_EQ(g_log.size(), 1);
}

// Covers a cycle over two properties and one that reads itself. Two updates run, yet each property
// is reported once.
TEST_F(BlueprinterTest, CyclesStopWithOneWarning) {
  ASSERT_TRUE(Add(label, "~toolTip", "@Widget:statusTip + 'a'"));
  ASSERT_TRUE(Add(label, "~statusTip", "@Widget:toolTip + 'b'"));
  ASSERT_TRUE(Add(check, "~toolTip", "@Widget:toolTip + 'x'"));  // reads itself
  handler->ConnectPropertyCrossReferences();
  handler->Update();
  handler->Update();
  EXPECT_EQ(Logged(QStringLiteral("property 'toolTip' of widget 'label'")), 1);
  EXPECT_EQ(Logged(QStringLiteral("property 'statusTip' of widget 'label'")), 1);
  EXPECT_EQ(Logged(QStringLiteral("property 'toolTip' of widget 'check'")), 1);
  // The tool tip starts empty and each Update appends a single "x", so two updates give "xx" and
  // no endless loop.
  EXPECT_EQ(check->toolTip(), QStringLiteral("xx"));
}

// Narrows the saved selection in three ways: by page, by single property and not at all.
TEST_F(BlueprinterTest, SaveWritesBackMutableDeclarationsOfTheSelection) {
  Set("@Form:a", QStringLiteral("a0"));
  Set("@Form:b", QStringLiteral("b0"));
  Set("@Form:c", QStringLiteral("c0"));
  Set("@Form:n", 1);
  ASSERT_TRUE(Add(edit1, "_text", "@Form:a"));
  ASSERT_TRUE(Add(edit2, "_text", "@Form:b"));
  ASSERT_TRUE(Add(label, "~text", "@Form:c"));
  ASSERT_TRUE(Add(check, "_text", "@Form:n = 1"));
  handler->Update();
  edit1->setText(QStringLiteral("A"));
  edit2->setText(QStringLiteral("B"));
  // The label and the check box are edited as well, so the last two expectations would notice a
  // wrong write.
  label->setText(QStringLiteral("C"));
  check->setText(QStringLiteral("N"));
  // Reads through the fixture's own peer, so a value is seen only if it reached the shared data.
  auto value = [&](const char* id) { return peer->GetValue(VariableIdentifier(id)); };

  // Only edit2 lies under page2, so edit1 keeps its new text to itself and the variable still
  // holds "a0".
  handler->Save(form.get(), QStringLiteral("page2"));
  EXPECT_EQ(value("@Form:a"), QVariant(QStringLiteral("a0")));
  EXPECT_EQ(value("@Form:b"), QVariant(QStringLiteral("B")));
  // The property is named without its marker, although it was declared as "_text".
  handler->SaveProperty(edit1, QStringLiteral("text"));
  EXPECT_EQ(value("@Form:a"), QVariant(QStringLiteral("A")));
  // Fresh texts keep the next checks from passing on values saved earlier.
  edit1->setText(QStringLiteral("A2"));
  edit2->setText(QStringLiteral("B2"));
  // A null form and an empty name select every mutable declaration, on both pages.
  handler->Save(nullptr, QString());
  EXPECT_EQ(value("@Form:a"), QVariant(QStringLiteral("A2")));
  EXPECT_EQ(value("@Form:b"), QVariant(QStringLiteral("B2")));
  // Read-only statements and comparisons take nothing back.
  EXPECT_EQ(value("@Form:c"), QVariant(QStringLiteral("c0")));
  EXPECT_EQ(value("@Form:n"), QVariant(1));
}

TEST_F(BlueprinterTest, DeclarationWritesOnlyChangesAndOutlivesItsWidget) {
  Set("@Form:v", QVariant());
  Set("@Form:t", QStringLiteral("same"));
  auto* doomed = Make<QLabel>(form.get(), "doomed");
  // CreateDeclaration hands the object to the caller, so the test owns these three and can update
  // them one at a time.
  std::unique_ptr<Declaration> invalid(
      handler->CreateDeclaration(doomed, QStringLiteral("note"), form.get(), QStringLiteral("@Form:v"), {}, true));
  std::unique_ptr<Declaration> text(
      handler->CreateDeclaration(doomed, QStringLiteral("text"), form.get(), QStringLiteral("@Form:t"), {}, true));
  std::unique_ptr<Declaration> visible(
      handler->CreateDeclaration(doomed, QStringLiteral("visible"), form.get(), QStringLiteral("1 = 1"), {}, true));
  doomed->setProperty("note", 3);
  // With false, an invalid value is not written and the property keeps its 3.
  EXPECT_FALSE(invalid->Update(false));
  EXPECT_EQ(doomed->property("note"), QVariant(3));
  EXPECT_TRUE(invalid->Update(true));
  // Writing an invalid QVariant to a dynamic property removes it, which is how Qt treats such a
  // call.
  EXPECT_FALSE(doomed->property("note").isValid());
  EXPECT_TRUE(text->Update(true));
  EXPECT_FALSE(text->Update(true));  // unchanged: not written again
  doomed->setText(QStringLiteral("edited"));  // the widget is compared, not the last value written
  EXPECT_TRUE(text->Update(true));
  EXPECT_EQ(doomed->text(), QStringLiteral("same"));
  EXPECT_TRUE(visible->Update(true));
  EXPECT_TRUE(visible->Update(true));  // "visible" is written every time

  // Deleting a child also takes it out of the form's list, so the form will not delete it again.
  // The three declarations are still alive and have to notice the loss.
  delete doomed;
  EXPECT_FALSE(text->Update(true));
  EXPECT_FALSE(text->Save());
  // A change queued for the declaration after its widget went is dropped safely.
  WriteFromThread("@Form:t", QStringLiteral("later"));
  // Delivers the queued change; the test passes if nothing touches the deleted label.
  QCoreApplication::processEvents();
}

TEST_F(BlueprinterTest, ImagesLoadFromFiles) {
  const QString dir = QString::fromStdString(nvtest::MakeTempDir("img"));
  const QString file = dir + QStringLiteral("/ok.png");
  // The unequal sides make the picture recognisable by its size alone.
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(file));
  Set("@Form:img", file);
  ASSERT_TRUE(Add(label, "~pixmap", "@Form:img"));
  handler->Update();
  EXPECT_EQ(label->pixmap().size(), QSize(3, 2));
  EXPECT_TRUE(g_log.isEmpty());

  // An empty text is no image: a warning and nothing written.
  Set("@Form:img", QString());
  ASSERT_TRUE(Settle([&] { return Logged(QStringLiteral("has invalid type for pixmap")) == 1; }));
  // The earlier picture stays, so a refused value does not clear the label.
  EXPECT_EQ(label->pixmap().size(), QSize(3, 2));
  // This text clears the pixmap on purpose and adds no message: the log still holds only the
  // earlier warning.
  Set("@Form:img", QStringLiteral("::empty"));
  ASSERT_TRUE(Settle([&] { return label->pixmap().isNull(); }));
  EXPECT_EQ(g_log.size(), 1);
  // Loads the picture again, so that the null pixmap in the next step can only come from the
  // missing file.
  Set("@Form:img", file);
  ASSERT_TRUE(Settle([&] { return !label->pixmap().isNull(); }));
  Set("@Form:img", dir + QStringLiteral("/missing.png"));
  ASSERT_TRUE(Settle([&] { return label->pixmap().isNull(); }));
  // Unlike the empty text, a missing file both clears the label and logs its path.
  EXPECT_EQ(Logged(QStringLiteral("DeclProperty::SetPixmap: pixmap file does not exist ") + dir +
                   QStringLiteral("/missing.png")),
            1);
}

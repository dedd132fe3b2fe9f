#pragma once
// The support tool's dialog: explains what the diagnostics hold, runs the
// collector with a progress bar and cancel, and says where the archive is.
// Three threads: this one, the progress thread and the collector thread,
// coordinated by three manual-reset events.
#include <time.h>

#include <QDialog>
#include <QIcon>
#include <QRect>
#include <QStringList>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "diagnostics/diagui/DiagnosticsTexts.h"
#include "diagnostics/diagui/ManualEvent.h"

class QFont;
class QGroupBox;
class QLabel;
class QPushButton;
class QProgressBar;

namespace diagui {

// The lines the dialog's text is drawn in at `width` with `font`: broken at
// word boundaries and before a "/" of a path, and inside a word too long for
// a line.
QStringList WrappedLines(const QFont& font, const QString& text, int width);

class CNvDiagUiDlg : public QDialog {
  Q_OBJECT

 public:
  enum State { Introduction = 0, Collecting = 1, Finished = 2 };

  explicit CNvDiagUiDlg(QWidget* parent = nullptr);
  ~CNvDiagUiDlg() override;

  // The three events exist and the collector file is there.
  bool prerequisitesMet() const;
  void setFamilyId(int familyId) { familyId_ = familyId; }
  int familyId() const { return familyId_; }
  // Binds the texts, sets the title and shows the introduction.
  void initDialog();
  State state() const { return state_; }

  static QString failureText();

 public slots:
  void accept() override;
  void reject() override;

 private:
  void onOk();
  void showIntroduction();
  void startCollection();
  void progressThread();
  void collectorThread();
  std::string waitForWorkFolder();
  void completeProgress();
  // `reason`, when not empty, follows the failure text.
  void showFinished(bool gathered, const QString& reason = QString());
  void joinWorkers();
  // Runs fn on this dialog's thread, unless a cancel came first.
  void post(std::function<void()> fn);
  void postProgress(std::function<void()> fn);
  int growthFor(const QString& text) const;
  // Grows the description, and the window with it, until `text` fits within
  // the screen, else until the screen is full and the text scrolls; keeps the
  // window on the screen.
  void fitDescription(const QString& text);
  // Puts the description, at its place, in a scroll area.
  void scrollDescription(const QString& text);
  QRect dialogUnits(int x, int y, int w, int h) const;

  QIcon icon_;
  timespec startTime_{};
  ManualEvent cancel_{false};
  ManualEvent workerDone_{true};
  ManualEvent finished_{false};
  int familyId_ = 100;
  DiagnosticsTexts texts_;
  State state_ = Introduction;
  QRect progressRect_;
  bool cancelled_ = false;  // this thread only

  QGroupBox* group_ = nullptr;
  QLabel* description_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QProgressBar* progress_ = nullptr;

  std::atomic<int> position_{0};
  std::thread progressThread_;
  std::thread collectorThread_;
};

}  // namespace diagui

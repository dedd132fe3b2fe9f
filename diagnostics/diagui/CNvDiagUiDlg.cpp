#include "diagnostics/diagui/CNvDiagUiDlg.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QtMath>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <climits>

#include "diagnostics/diagui/DiagCollector.h"
#include "platform/Process.h"
#include "platform/Utf.h"

namespace diagui {
namespace {

// 0 when the process ended, 1 when the event was set first.
int waitForProcessOrEvent(pid_t pid, const ManualEvent& event) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd p[2] = {{pidfd, POLLIN, 0}, {event.fd(), POLLIN, 0}};
  int result = 0;
  for (;;) {
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    result = (r > 0 && (p[1].revents & POLLIN)) ? 1 : 0;
    break;
  }
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

// A path as the person reads it: a control character in a name the registry
// gave neither breaks the line nor shows as a box.
QString Printable(const std::string& path) { return QString::fromStdString(plat::Printable(path)); }

bool notEarlier(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// A word joiner and a zero-width space: no break, and a break, where they stand.
constexpr char16_t kNoBreak = 0x2060;
constexpr char16_t kMayBreak = 0x200B;

// The text as it is laid out: its line breaks as lines, and a path broken
// before a "/", never after it, so that a line never holds a "/" alone
// (one that ends a short part before a name too long for a line would, where
// the text breaks after it): a name too long for a line starts where its
// "/" does and is broken where the line ends.
QString BreakablePaths(const QString& text) {
  QString laid;
  laid.reserve(text.size() + text.size() / 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\n')) {
      laid += QChar(QChar::LineSeparator);
      continue;
    }
    const bool inPath = c == QLatin1Char('/') && i + 1 < text.size() && !text[i + 1].isSpace();
    if (inPath && i > 0 && !text[i - 1].isSpace()) laid += QChar(kMayBreak);
    laid += c;
    if (inPath) laid += QChar(kNoBreak);
  }
  return laid;
}

// Plain text broken at word boundaries, and inside a word too long for a line
// (a path with a long name): nothing the dialog says runs past its edge.
class WrappingLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // Lays `text` out in lines of `width` from the top; the height it takes.
  static int layOut(QTextLayout& layout, const QString& text, int width) {
    layout.setText(BreakablePaths(text));
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(qMax(1, width));
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    return qCeil(y);
  }
  static int heightFor(const QFont& font, const QString& text, int width) {
    QTextLayout layout(QString(), font);
    return layOut(layout, text, width);
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightFor(font(), text(), width); }
  // What the text takes laid out at the label's width: its widest line and
  // its height.
  QSize minimumSizeHint() const override {
    QTextLayout layout(QString(), font());
    const int height = layOut(layout, text(), width());
    qreal widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) widest = qMax(widest, layout.lineAt(i).naturalTextWidth());
    return QSize(qCeil(widest), height);
  }
  QSize sizeHint() const override { return minimumSizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    QTextLayout layout(QString(), font());
    layOut(layout, text(), width());
    layout.draw(&painter, QPointF(0, 0));
  }
};

}  // namespace

QStringList WrappedLines(const QFont& font, const QString& text, int width) {
  QTextLayout layout(QString(), font);
  WrappingLabel::layOut(layout, text, width);
  QStringList lines;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    QString shown = layout.text().mid(line.textStart(), line.textLength());
    shown.remove(QChar(kNoBreak)).remove(QChar(kMayBreak)).remove(QChar(QChar::LineSeparator));
    lines << shown;
  }
  return lines;
}

CNvDiagUiDlg::CNvDiagUiDlg(QWidget* parent) : QDialog(parent) {
  icon_ = style()->standardIcon(QStyle::SP_MessageBoxInformation);
  // The coarse clock is the one file times come from: a work folder made
  // right after this moment never reads as earlier.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &startTime_);

  group_ = new QGroupBox(this);
  group_->setObjectName(QStringLiteral("group"));
  description_ = new WrappingLabel(this);
  description_->setObjectName(QStringLiteral("description"));
  description_->setTextFormat(Qt::PlainText);
  description_->setWordWrap(true);
  description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ok_ = new QPushButton(this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  cancelButton_ = new QPushButton(this);
  cancelButton_->setObjectName(QStringLiteral("cancel"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setTextVisible(false);
  progress_->hide();

  group_->setGeometry(dialogUnits(7, 3, 221, 75));
  description_->setGeometry(dialogUnits(15, 16, 203, 54));
  ok_->setGeometry(dialogUnits(123, 84, 50, 14));
  cancelButton_->setGeometry(dialogUnits(179, 84, 50, 14));
  progress_->setGeometry(0, 0, 0, 0);
  const QRect size = dialogUnits(0, 0, 235, 106);
  setFixedSize(size.width(), size.height());

  connect(ok_, &QPushButton::clicked, this, &CNvDiagUiDlg::onOk);
  connect(cancelButton_, &QPushButton::clicked, this, &CNvDiagUiDlg::reject);
}

CNvDiagUiDlg::~CNvDiagUiDlg() {
  // The workers never outlive the dialog.
  if (state_ == Collecting) {
    cancelled_ = true;
    cancel_.set();
  }
  joinWorkers();
}

QString CNvDiagUiDlg::failureText() { return QStringLiteral("The information could not be gathered."); }

bool CNvDiagUiDlg::prerequisitesMet() const {
  CollectorCommand command;
  return cancel_.valid() && workerDone_.valid() && finished_.valid() &&
         DiagCollector::buildCollectorCommand(command);
}

QRect CNvDiagUiDlg::dialogUnits(int x, int y, int w, int h) const {
  // Dialog units from the font: a quarter of the average character width
  // across, an eighth of the character height down.
  const QFontMetrics fm(font());
  const int baseX =
      (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
           26 +
       1) /
      2;
  const int baseY = fm.height();
  return QRect(x * baseX / 4, y * baseY / 8, w * baseX / 4, h * baseY / 8);
}

void CNvDiagUiDlg::initDialog() {
  setWindowIcon(icon_);
  texts_.bind(familyId_);
  setWindowTitle(texts_.text("title"));
  showIntroduction();
}

int CNvDiagUiDlg::growthFor(const QString& text) const {
  return WrappingLabel::heightFor(description_->font(), text, description_->width()) - description_->height();
}

void CNvDiagUiDlg::fitDescription(const QString& text) {
  // Taller first; wider only where the screen has no more height to give;
  // past what the screen can hold, the text scrolls in the room there is.
  const QScreen* screen = this->screen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, INT_MAX / 4, INT_MAX / 4);
  const QSize frame = frameGeometry().size() - size();
  const int maxWidth = room.width() - frame.width(), maxHeight = room.height() - frame.height();
  int d = growthFor(text);
  while (d > 0 && height() + d > maxHeight && width() < maxWidth) {
    const int w = qMin(maxWidth - width(), qMax(width() / 4, 1));
    description_->resize(description_->width() + w, description_->height());
    group_->resize(group_->width() + w, group_->height());
    ok_->move(ok_->x() + w, ok_->y());
    cancelButton_->move(cancelButton_->x() + w, cancelButton_->y());
    setFixedSize(width() + w, height());
    d = growthFor(text);
  }
  if (d > 0) {
    const bool scrolls = height() + d > maxHeight;
    d = qMin(d, qMax(0, maxHeight - height()));
    description_->resize(description_->width(), description_->height() + d);
    group_->resize(group_->width(), group_->height() + d);
    ok_->move(ok_->x(), ok_->y() + d);
    cancelButton_->move(cancelButton_->x(), cancelButton_->y() + d);
    setFixedSize(width(), height() + d);
    if (scrolls) scrollDescription(text);
  }
  // Grown where it stood, the window may reach past the screen's edge: it is
  // moved back onto the screen, its frame included.
  const QRect at(frameGeometry().topLeft(), size() + frame);
  const int x = qMax(room.left(), qMin(at.left(), room.left() + room.width() - at.width()));
  const int y = qMax(room.top(), qMin(at.top(), room.top() + room.height() - at.height()));
  if (x != at.left() || y != at.top()) move(x, y);
}

void CNvDiagUiDlg::scrollDescription(const QString& text) {
  // The description keeps its place; a scroll area there holds the whole
  // text, as wide as the area less its scroll bar.
  auto* area = new QScrollArea(this);
  area->setObjectName(QStringLiteral("scroll"));
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setGeometry(description_->geometry());
  area->viewport()->setAutoFillBackground(false);
  const int width = qMax(1, area->width() - area->verticalScrollBar()->sizeHint().width());
  description_->resize(width, WrappingLabel::heightFor(description_->font(), text, width));
  area->setWidget(description_);
  description_->setAutoFillBackground(false);
  area->show();
}

void CNvDiagUiDlg::showIntroduction() {
  const QString text = texts_.introduction();
  const int d = growthFor(text);
  description_->resize(description_->width(), description_->height() + d);
  group_->resize(group_->width(), group_->height() + d);
  ok_->move(ok_->x(), ok_->y() + d);
  cancelButton_->move(cancelButton_->x(), cancelButton_->y() + d);
  setFixedSize(width(), height() + d);
  description_->setText(text);
  ok_->setText(texts_.text("ok"));
  cancelButton_->setText(texts_.text("cancel"));
  state_ = Introduction;
}

void CNvDiagUiDlg::onOk() {
  if (state_ == Introduction) startCollection();
  else if (state_ == Finished) accept();
}

void CNvDiagUiDlg::startCollection() {
  description_->hide();
  ok_->hide();
  cancelButton_->hide();
  const QString progressText = texts_.text("progress");
  const int a = std::max(growthFor(progressText), growthFor(texts_.text("finished")));
  description_->resize(description_->width(), description_->height() + a);
  description_->setText(progressText);
  cancelButton_->move(cancelButton_->x(), cancelButton_->y() + a + 18);
  description_->show();
  cancelButton_->show();
  group_->resize(group_->width(), group_->height() + a + 18);
  update();
  ok_->setDefault(false);
  cancelButton_->setDefault(true);
  cancelButton_->setFocus();
  setFixedSize(width(), height() + a + 18);
  state_ = Collecting;
  progressThread_ = std::thread([this] { progressThread(); });
  collectorThread_ = std::thread([this] { collectorThread(); });
}

void CNvDiagUiDlg::postProgress(std::function<void()> fn) {
  // The bar belongs to the collecting state; a late update never brings it back.
  post([this, fn = std::move(fn)] {
    if (state_ == Collecting) fn();
  });
}

void CNvDiagUiDlg::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        if (!cancelled_) fn();
      },
      Qt::QueuedConnection);
}

std::string CNvDiagUiDlg::waitForWorkFolder() {
  postProgress([this] { progress_->setRange(0, 0); });  // marquee
  for (;;) {
    std::string folder = DiagCollector::findWorkFolder(startTime_, &cancel_);
    if (!folder.empty()) {
      postProgress([this] {
        progress_->setRange(0, 10000);
        progress_->setValue(position_.load());
      });
      return folder;
    }
    // The finished event also ends the wait: a collector that never made a
    // work folder has ended.
    if (waitForEither(cancel_, finished_, 100) >= 0) return {};
  }
}

void CNvDiagUiDlg::progressThread() {
  postProgress([this] {
    const QRect d = description_->geometry();
    const QRect g = group_->geometry();
    progressRect_ = QRect(QPoint(d.left(), g.bottom() - 18), QPoint(d.right(), g.bottom() - 8));
    progress_->setGeometry(progressRect_);
    progress_->setRange(0, 10000);
    progress_->setValue(0);
    progress_->show();
  });
  position_ = 0;
  const std::string folder = waitForWorkFolder();
  if (folder.empty()) return;
  double virtualSize = 0.0;
  uint64_t largest = 0;
  for (;;) {
    const uint64_t size = DiagCollector::folderSize(folder, &cancel_);
    if (size > largest) largest = size;
    const int target =
        DiagCollector::progressTarget(static_cast<uint64_t>(virtualSize) + largest);
    if (target > position_.load() && !cancel_.isSet()) {
      position_ = target;
      postProgress([this, target] { progress_->setValue(target); });
    }
    virtualSize += 131072.0 / 3;
    if (waitForEither(cancel_, finished_, 500) >= 0) return;
  }
}

void CNvDiagUiDlg::completeProgress() {
  const int remaining = 10000 - position_.load();
  const int step = remaining / 10 != 0 ? remaining / 10 : 1;
  const int steps = remaining / 10 != 0 ? 10 : remaining;
  for (int i = 0; i < steps; ++i) {
    if (cancel_.wait(1)) return;
    const int value = position_ += step;
    postProgress([this, value] { progress_->setValue(std::min(value, 10000)); });
  }
  position_ = 10000;
  postProgress([this] {
    progress_->setRange(0, 10000);
    progress_->setValue(10000);
  });
  if (cancel_.wait(500)) return;
}

void CNvDiagUiDlg::showFinished(bool gathered, const QString& reason) {
  if (gathered) completeProgress();
  if (cancel_.isSet()) return;
  const QString text =
      gathered ? texts_.text("finished") : reason.isEmpty() ? failureText() : failureText() + QLatin1Char(' ') + reason;
  const QString close = texts_.text("close");
  post([this, text, close] {
    progress_->hide();
    description_->hide();
    ok_->hide();
    cancelButton_->hide();
    description_->setText(text);
    // A failure's reason names a path of any length: the window grows to it.
    fitDescription(text);
    ok_->move(cancelButton_->pos());
    description_->show();
    ok_->setText(close);
    cancelButton_->setDefault(false);
    ok_->setDefault(true);
    ok_->show();
    ok_->setFocus();
    state_ = Finished;
  });
}

void CNvDiagUiDlg::collectorThread() {
  workerDone_.reset();
  CollectorCommand command;
  plat::Process collector;
  bool gathered = false;
  QString reason;
  if (DiagCollector::buildCollectorCommand(command) &&
      plat::Process::Start(command.argv(), plat::StartOptions{}, collector) == plat::kSuccess) {
    const std::string archive = command.outputFolder + "/" + DiagCollector::kArchiveName;
    // Waits for the collector or a cancel, whichever comes first; the
    // collector's end makes its descriptor readable.
    int code = -1;
    if (waitForProcessOrEvent(collector.Pid(), cancel_) == 1) {
      DiagCollector::terminateProcessTree(collector.Pid());
    }
    // Gone or killed: reaping takes no time, the bound is only a safeguard.
    collector.Wait(5000, &code);
    struct stat st {};
    if (!cancel_.isSet() && code == 0 && !command.outputFolder.empty() &&
        ::stat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        notEarlier(st.st_mtim, startTime_)) {
      // The archive may be confidential: the user's alone.
      ::chmod(archive.c_str(), 0600);
      gathered = true;
    }
    // The one failure the user can mend: the folder the archive goes to.
    struct stat folder {};
    if (!gathered && !command.outputFolder.empty() &&
        (::stat(command.outputFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
      reason = command.notMade.empty()
                   ? QStringLiteral("The folder %1 does not exist.").arg(Printable(command.outputFolder))
                   : QStringLiteral("The folder %1 could not be made: %2.")
                         .arg(Printable(command.outputFolder), Printable(command.notMade));
  }
  workerDone_.set();
  finished_.set();
  if (!cancel_.isSet()) showFinished(gathered, reason);
}

void CNvDiagUiDlg::joinWorkers() {
  if (progressThread_.joinable()) progressThread_.join();
  if (collectorThread_.joinable()) collectorThread_.join();
}

void CNvDiagUiDlg::accept() {
  if (state_ == Collecting) return;
  joinWorkers();
  QDialog::accept();
}

void CNvDiagUiDlg::reject() {
  if (state_ == Collecting) {
    // Nothing updates the dialog after a cancel; both workers end before it
    // closes.
    cancelled_ = true;
    cancel_.set();
  }
  joinWorkers();
  QDialog::reject();
}

}  // namespace diagui

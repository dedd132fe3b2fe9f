/*
 * Builds a framed group with a title column on the left and a column of status lines on the right,
 * and shows or hides the whole group after its lines. No method adds a line: a StatusLineWidget
 * that is a child of the group is picked up in childEvent, placed in the layout and entered in
 * m_lines. From then on its VisibilityChanged signal updates that map, and the group is shown
 * while some entry is true. In designer mode the lines are laid out but do not drive the
 * visibility.
 */
#include "loom/widgets/status/StatusItemContainer.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/status/StatusLineWidget.h"

namespace {
WidgetCreator<StatusItemContainer> s_creator("StatusItemContainer");
}

// Holds plain pointers. The widgets and layouts belong to the container through Qt parenting, so
// deleting the Form frees the struct alone.
struct StatusItemContainer::Form {
  QGridLayout* gridLayout;
  QFrame* line;
  QVBoxLayout* titleLayout;
  QLabel* titleLabel;
  QWidget* emptySpace;
  QVBoxLayout* statusLineLayout;

  void setupUi(QFrame* container) {
    if (container->objectName().isEmpty()) container->setObjectName(QStringLiteral("StatusLineContainer"));
    container->resize(640, 93);
    container->setFrameShape(QFrame::NoFrame);
    container->setFrameShadow(QFrame::Plain);
    container->setLineWidth(0);
    gridLayout = new QGridLayout(container);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 8, 0, 0);
    line = new QFrame(container);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gridLayout->addWidget(line, 0, 0, 1, 2);
    titleLayout = new QVBoxLayout();
    titleLayout->setObjectName(QStringLiteral("titleLayout"));
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(8, 4, -1, 0);
    titleLabel = new QLabel(container);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    QSizePolicy titlePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    titlePolicy.setVerticalStretch(1);
    titleLabel->setSizePolicy(titlePolicy);
    titleLabel->setMinimumSize(150, 0);
    // Minimum and maximum width are both 150, which pins the title column; 16777215 is Qt's
    // QWIDGETSIZE_MAX, so the height has no limit.
    titleLabel->setMaximumSize(150, 16777215);
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleLayout->addWidget(titleLabel);
    emptySpace = new QWidget(container);
    emptySpace->setObjectName(QStringLiteral("emptySpace"));
    emptySpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    titleLayout->addWidget(emptySpace);
    gridLayout->addLayout(titleLayout, 1, 0, 1, 1);
    statusLineLayout = new QVBoxLayout();
    statusLineLayout->setObjectName(QStringLiteral("statusLineLayout"));
    statusLineLayout->setSpacing(8);
    statusLineLayout->setContentsMargins(-1, 8, -1, 0);
    gridLayout->addLayout(statusLineLayout, 1, 1, 1, 1);
    gridLayout->setColumnStretch(1, 1);
    container->setWindowTitle(QCoreApplication::translate("StatusLineContainer", "Frame"));
    titleLabel->setText(QCoreApplication::translate("StatusLineContainer", "TextLabel"));
    QMetaObject::connectSlotsByName(container);
  }
};

StatusItemContainer::StatusItemContainer(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), ui(new Form) {
  ui->setupUi(this);
  // An explicit hide keeps a group without visible lines from appearing along with its parent.
  if (!IsDesignerMode()) hide();
}

StatusItemContainer::~StatusItemContainer() { delete ui; }

QString StatusItemContainer::title() const { return ui->titleLabel->text(); }
void StatusItemContainer::setTitle(const QString& title) { ui->titleLabel->setText(title); }

QSize StatusItemContainer::minimumSizeHint() const { return QSize(16, 8); }

void StatusItemContainer::OnChildVisibilityChanged(bool visible) {
  // The map keeps the state a line was asked for. Calling isVisible() on the lines would give
  // false for all of them inside a hidden group, and the group could not come back. Entries of
  // false and true show the group; an empty map hides it.
  if (auto* line = qobject_cast<QWidget*>(sender())) m_lines[line] = visible;
  bool anyVisible = false;
  for (bool shown : std::as_const(m_lines)) anyVisible = anyVisible || shown;
  setVisible(anyVisible);
}

void StatusItemContainer::childEvent(QChildEvent* event) {
  // ChildPolished arrives once the child is fully constructed; at ChildAdded the cast to
  // StatusLineWidget could still fail.
  if (event->type() == QEvent::ChildPolished) {
    if (auto* line = qobject_cast<StatusLineWidget*>(event->child())) {
      ui->statusLineLayout->addWidget(line);
      m_lines.insert(line, true);
      if (!IsDesignerMode())
        connect(line, &StatusLineWidget::VisibilityChanged, this, &StatusItemContainer::OnChildVisibilityChanged);
    }
  }
  QFrame::childEvent(event);
}

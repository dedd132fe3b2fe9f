/*
 * Shows a right-aligned text label beside a small flat button and routes a click on either to the
 * same Clicked. The caption is kept as given in m_text, while the label holds a form derived from
 * it and the enabled state. Both setting the text and a change of that state go through setText,
 * which keeps the two in step.
 */
#include "loom/widgets/labels/LinkAndButtonWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>

#include "loom/widgets/labels/LinkLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
// The gallery asks for the widget by this string, so both must change together.
WidgetCreator<LinkAndButtonWidget> s_creator("LinkAndButtonWidget");
}

LinkAndButtonWidget::LinkAndButtonWidget(QWidget* parent) : QWidget(parent), ui(new Form) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("LinkAndButton"));
  resize(78, 16);
  ui->horizontalLayout = new QHBoxLayout(this);
  ui->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  ui->horizontalLayout->setSpacing(3);
  ui->horizontalLayout->setContentsMargins(0, 0, 0, 0);
  ui->linklabelLeft = new LinkLabel(this);
  ui->linklabelLeft->setObjectName(QStringLiteral("linklabelLeft"));
  ui->linklabelLeft->setContextMenuPolicy(Qt::NoContextMenu);
  ui->linklabelLeft->setLayoutDirection(Qt::LeftToRight);
  ui->linklabelLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ui->horizontalLayout->addWidget(ui->linklabelLeft);
  ui->pushButtonRight = new QPushButton(this);
  ui->pushButtonRight->setObjectName(QStringLiteral("pushButtonRight"));
  ui->pushButtonRight->setEnabled(true);
  // At the initial width of 78 the label is left 78 - 16 - 3 = 59 pixels.
  ui->pushButtonRight->setFixedSize(16, 16);
  ui->pushButtonRight->setFlat(true);
  ui->horizontalLayout->addWidget(ui->pushButtonRight);
  connect(ui->pushButtonRight, &QPushButton::clicked, this, &LinkAndButtonWidget::Clicked);
  connect(ui->linklabelLeft, &QLabel::linkActivated, this, &LinkAndButtonWidget::Clicked);
}

// Frees only the struct of pointers; the label, button and layout go with their parent widget.
LinkAndButtonWidget::~LinkAndButtonWidget() { delete ui; }

QString LinkAndButtonWidget::text() const { return m_text; }

void LinkAndButtonWidget::setText(const QString& text) {
  m_text = text;
  // A disabled widget shows plain text, an enabled one a link.
  ui->linklabelLeft->setText(isEnabled() ? QStringLiteral("<a href>%1</a>").arg(text) : text);
  update();
}

void LinkAndButtonWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Starts from the bare caption, so repeated switching never nests one link inside another.
  if (event->type() == QEvent::EnabledChange) setText(m_text);
}

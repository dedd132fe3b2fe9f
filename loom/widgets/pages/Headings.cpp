/*
 * Builds two heading bars entirely in code: each constructor creates the child widgets, nests them
 * in layouts and applies fonts and palettes, and most accessors then just forward to a child,
 * which holds the value. The page heading has a fixed height of 72. The window heading works out
 * its height and side margins in UpdateMargins(), which runs at the first show and again whenever
 * the icon, the help card or the preferred height changes. Its flags, not the visibility of the
 * children, are what that calculation reads.
 */
#include "loom/widgets/pages/Headings.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/cards/MiniCardWidget.h"
#include "loom/widgets/labels/LinkLabel.h"
#include "loom/widgets/labels/MovieLabel.h"
#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/status/StatusStyle.h"

namespace {
// File-scope objects, constructed when the library is loaded; each pairs a heading class with the
// name string given here.
WidgetCreator<PageHeading> s_pageHeadingCreator("PageHeading");
WidgetCreator<WindowHeading> s_windowHeadingCreator("WindowHeading");

// Qt's own default maximum for a widget dimension, so a side set to it is in effect unlimited.
constexpr int kMax = 16777215;

// The help card both headings place at their right.
MiniCardWidget* MakeHelpCard(QWidget* parent) {
  auto* card = new MiniCardWidget(parent);
  card->setObjectName(QStringLiteral("helpButton"));
  card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Equal minimum and maximum widths pin the card to 48 pixels across. In height it has a lower
  // bound of 48, and the Fixed policy makes a layout keep it at its size hint beyond that.
  card->setMinimumSize(48, 48);
  card->setMaximumSize(48, kMax);
  card->setIcon(QPixmap(QStringLiteral(":/tasks/help-32.png")));
  return card;
}

// Title and description share this policy. The vertical stretch of 1 gives them equal claims on
// the spare height of their column, ahead of the spacers there, which have no stretch.
QSizePolicy TextPolicy() {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setVerticalStretch(1);
  return policy;
}
}  // namespace

// ---- page heading -----------------------------------------------------------------------------

PageHeading::PageHeading(QWidget* parent) : QWidget(parent) {
  // The string is the translation context, so it has to match the one in the translation files. It
  // doubles as the object name, because a widget under construction has none yet.
  const char* context = "PageHeadingTemplate";
  if (objectName().isEmpty()) setObjectName(QString::fromLatin1(context));
  resize(650, 72);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumSize(0, 72);
  setMaximumSize(kMax, 72);
  // Grid plan: row 0 is a top gap over columns 0 and 1, the icon takes rows 1 and 2 of column 0,
  // the texts row 1 of column 1, the help card rows 0 to 2 of column 2, and the separator starts
  // at row 4 across all three columns.
  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("layoutTasksPageHeader"));
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(0);
  grid->setContentsMargins(8, 0, 0, 0);
  // Pushes the icon and the texts 8 pixels down. The spacer stops short of column 2, so the help
  // card still starts at the top edge.
  grid->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 0, 0, 1, 2);

  auto* iconBox = new QVBoxLayout;
  iconBox->setObjectName(QStringLiteral("layoutTasksPageHeaderIcon"));
  iconBox->setSpacing(0);
  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("icon"));
  m_icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_icon->setMaximumSize(48, 48);
  m_icon->setPixmap(QPixmap(QStringLiteral(":/components/alltasks-ok-48.png")));
  m_icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  iconBox->addWidget(m_icon);
  // Takes up the height left below the icon, which keeps the icon at the top of its cells.
  iconBox->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  grid->addLayout(iconBox, 1, 0, 2, 1);

  auto* texts = new QVBoxLayout;
  texts->setObjectName(QStringLiteral("layoutTasksPageHeaderTexts"));
  texts->setSpacing(0);
  m_title = new SmartLabel(this);
  m_title->setObjectName(QStringLiteral("title"));
  m_title->setSizePolicy(TextPolicy());
  m_title->setFullText(QCoreApplication::translate(context, "Title"));
  m_title->setProperty("styleName", QStringLiteral("Heading2"));
  texts->addWidget(m_title);
  texts->addItem(new QSpacerItem(0, 1, QSizePolicy::Minimum, QSizePolicy::Fixed));
  m_description = new LinkLabel(this);
  m_description->setObjectName(QStringLiteral("description"));
  m_description->setSizePolicy(TextPolicy());
  m_description->setWordWrap(true);
  m_description->setIndent(1);
  m_description->setText(QCoreApplication::translate(
      context, "This is the page description, it can contain a <a href>link</a> too."));
  m_description->setProperty("styleName", QStringLiteral("ParagraphText"));
  texts->addWidget(m_description);
  texts->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  grid->addLayout(texts, 1, 1, 1, 1);

  auto* help = new QVBoxLayout;
  help->setObjectName(QStringLiteral("layoutTasksPageHelp"));
  help->setSpacing(0);
  // A margin of -1 leaves that side at the layout's default; just the top is forced to 0.
  help->setContentsMargins(-1, 0, -1, -1);
  m_helpButton = MakeHelpCard(this);
  help->addWidget(m_helpButton, 1);
  help->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  // Index 1 is the spacer added on the line before, so the order of the add calls matters. With
  // stretches 1 and 10, the card's share of even the full 72 pixels would be about 6, below its
  // minimum of 48, so the card stays at its own height and the spacer gets the rest.
  help->setStretch(1, 10);
  grid->addLayout(help, 0, 2, 3, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setObjectName(QStringLiteral("horizontalLayout"));
  bottom->setSpacing(0);
  m_line = new QFrame(this);
  m_line->setObjectName(QStringLiteral("line"));
  m_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_line->setFrameShape(QFrame::HLine);
  m_line->setFrameShadow(QFrame::Sunken);
  bottom->addWidget(m_line);
  bottom->addItem(new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
  grid->addLayout(bottom, 4, 0, 2, 3);

  m_title->setFont(StatusFontMedium());
  m_title->setPalette(StatusPaletteDark());
  m_description->setFont(StatusFontSmall());
  m_description->setPalette(StatusPaletteBlack());
  // Relays the label's signal as the heading's own, so users of the heading need not know which
  // child shows the text.
  connect(m_description, &QLabel::linkActivated, this, &PageHeading::linkActivated);
}

PageHeading::~PageHeading() = default;

// Asks for the full text, since the label may be displaying a shortened one.
QString PageHeading::GetTitle() const { return m_title->fullText(); }
void PageHeading::SetTitle(const QString& title) { m_title->setFullText(title); }
QString PageHeading::GetDescription() const { return m_description->text(); }
void PageHeading::SetDescription(const QString& description) { m_description->setText(description); }
QPixmap PageHeading::GetPageIcon() const { return m_icon->pixmap(); }
void PageHeading::SetPageIcon(const QPixmap& icon) { m_icon->setPixmap(icon); }
QPixmap PageHeading::GetHelpIcon() const { return m_helpButton->getIcon(); }
void PageHeading::SetHelpIcon(const QPixmap& icon) { m_helpButton->setIcon(icon); }
QStringList PageHeading::GetHelpActions() const { return m_helpButton->getActions(); }
void PageHeading::SetHelpActions(const QStringList& actions) { m_helpButton->setActions(actions); }
bool PageHeading::HasHelpCard() const { return m_helpButton->isVisible(); }
void PageHeading::SetHelpCard(bool on) { m_helpButton->setVisible(on); }
bool PageHeading::GetSeparatorVisible() const { return m_line->width() > 0; }

void PageHeading::SetSeparatorVisible(bool visible) {
  if (!visible) {
    m_separatorWidth = m_line->width();
    m_line->setFixedWidth(0);
  } else if (m_separatorWidth > 0) {
    // setFixedWidth(0) set both the minimum and the maximum to 0. Both limits must be lifted
    // before the resize, which would otherwise be clamped to 0.
    m_line->setMinimumWidth(0);
    m_line->setMaximumWidth(kMax);
    m_line->resize(m_separatorWidth, m_line->height());
  }
}

// ---- window heading ---------------------------------------------------------------------------

WindowHeading::WindowHeading(QWidget* parent) : QWidget(parent) {
  const char* context = "WindowHeadingTemplate";
  if (objectName().isEmpty()) setObjectName(QString::fromLatin1(context));
  resize(650, 64);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumSize(0, 56);
  setMaximumSize(kMax, 64);
  auto* main = new QHBoxLayout(this);
  main->setObjectName(QStringLiteral("mainLayout"));
  main->setSpacing(0);
  main->setContentsMargins(0, 0, 0, 0);

  m_titleIcon = new MovieLabel(this);
  m_titleIcon->setObjectName(QStringLiteral("titleIcon"));
  m_titleIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Minimum and maximum together force the icon to 64 by 64 at once, even while it is hidden, so
  // UpdateMargins() can use its width before any layout has run.
  m_titleIcon->setMinimumSize(64, 64);
  m_titleIcon->setMaximumSize(64, 64);
  m_titleIcon->setFrameShape(QFrame::NoFrame);
  m_titleIcon->setLineWidth(0);
  m_titleIcon->setScaledContents(true);
  m_titleIcon->setText(QString());
  main->addWidget(m_titleIcon);

  // Makes one of the two empty side widgets. The width of 8 is just the starting value;
  // UpdateMargins() replaces it to keep the texts centred.
  auto makeMargin = [this](const char* name) {
    auto* margin = new QWidget(this);
    margin->setObjectName(QString::fromLatin1(name));
    margin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    margin->setMinimumSize(8, 0);
    margin->setMaximumSize(8, kMax);
    return margin;
  };
  m_leftMargin = makeMargin("headingLeftMargin");
  main->addWidget(m_leftMargin);

  auto* texts = new QVBoxLayout;
  texts->setObjectName(QStringLiteral("layoutHeadingTexts"));
  texts->setSpacing(0);
  // Kept in a member because HideDescriptionImplementation() changes its size later; the layout
  // owns it once it is added.
  m_topSpacer = new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed);
  texts->addItem(m_topSpacer);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("title"));
  m_title->setSizePolicy(TextPolicy());
  m_title->setAlignment(Qt::AlignCenter);
  m_title->setText(QCoreApplication::translate(context, "<font color=\"#a4c032\">Title</font>"));
  m_title->setProperty("styleName", QStringLiteral("Heading1"));
  texts->addWidget(m_title);
  m_description = new QLabel(this);
  m_description->setObjectName(QStringLiteral("description"));
  m_description->setSizePolicy(TextPolicy());
  m_description->setAlignment(Qt::AlignCenter);
  m_description->setWordWrap(true);
  m_description->setIndent(1);
  m_description->setText(QCoreApplication::translate(context, "This is the page description."));
  m_description->setProperty("styleName", QStringLiteral("ParagraphText"));
  texts->addWidget(m_description);
  texts->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  main->addLayout(texts);

  m_rightMargin = makeMargin("headingRightMargin");
  main->addWidget(m_rightMargin);

  auto* help = new QVBoxLayout;
  help->setObjectName(QStringLiteral("layoutHelpButton"));
  help->setSpacing(0);
  help->setContentsMargins(-1, 0, -1, -1);
  m_helpButton = MakeHelpCard(this);
  help->addWidget(m_helpButton);
  help->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  help->setStretch(0, 1);
  // The stretches go by index, 0 for the card and 1 for the spacer. At 1 to 1000 practically all
  // spare height goes to the spacer and the card stays at the top.
  help->setStretch(1, 1000);
  main->addLayout(help);

  m_title->setFont(StatusFontLarge());
  m_title->setPalette(StatusPaletteGray());
  m_description->setFont(StatusFontSmall());
  m_description->setPalette(StatusPaletteBlack());
  m_marginBase = m_leftMargin->minimumWidth();  // fixed at 8 by the form
  m_preferredHeight = minimumHeight();
  // Remembers the original 0 by 8 size, because hiding the description overwrites it and showing
  // the description again has to restore it.
  m_topSpacerSize = m_topSpacer->sizeHint();
  // Brings the widgets in line with the initial flags, icon hidden and card on. The public setters
  // could not do this, as they return early when the flag already has the requested value.
  m_titleIcon->hide();
  m_helpButton->show();
  // Set to the opposite value first, so that the next call passes its equality test and really
  // applies the visible state.
  m_descriptionHidden = true;
  HideDescriptionImplementation(false);
}

WindowHeading::~WindowHeading() = default;

QString WindowHeading::GetTitle() const { return m_title->text(); }
void WindowHeading::SetTitle(const QString& title) { m_title->setText(title); }
QString WindowHeading::GetDescription() const { return m_description->text(); }
void WindowHeading::SetDescription(const QString& description) { m_description->setText(description); }
QPixmap WindowHeading::GetHelpIcon() const { return m_helpButton->getIcon(); }
void WindowHeading::setHelpIcon(const QPixmap& icon) { m_helpButton->setIcon(icon); }
QString WindowHeading::GetHeadingIcon() const { return m_titleIcon->GetMovieFilePath(); }
void WindowHeading::SetHeadingIcon(const QString& path) { m_titleIcon->SetMovieFilePath(path); }
QStringList WindowHeading::GetHelpActions() const { return m_helpButton->getActions(); }
void WindowHeading::SetHelpActions(const QStringList& actions) { m_helpButton->setActions(actions); }
bool WindowHeading::HasHelpCard() const { return m_helpCard; }
bool WindowHeading::IsIconHidden() const { return m_iconHidden; }
bool WindowHeading::IsDescriptionHidden() const { return m_descriptionHidden; }

// Changes the flag and the widget but leaves the margins alone; the public HideIcon() recomputes
// them afterwards. SetHelpCardImplementation() and SetHelpCard() divide the work the same way.
void WindowHeading::HideIconImplementation(bool hidden) {
  m_iconHidden = hidden;
  m_titleIcon->setVisible(!hidden);
}

void WindowHeading::SetHelpCardImplementation(bool on) {
  m_helpCard = on;
  m_helpButton->setVisible(on);
}

void WindowHeading::HideIcon(bool hidden) {
  if (hidden == m_iconHidden) return;
  HideIconImplementation(hidden);
  UpdateMargins();
}

void WindowHeading::SetHelpCard(bool on) {
  if (on == m_helpCard) return;
  SetHelpCardImplementation(on);
  UpdateMargins();
}

// The value is a lower bound, not the final height: with the icon visible, a preferred height of
// 40 still gives 64.
void WindowHeading::SetPreferredHeight(int height) {
  m_preferredHeight = height;
  UpdateMargins();
}

void WindowHeading::HideDescription(bool hidden) { HideDescriptionImplementation(hidden); }

void WindowHeading::HideDescriptionImplementation(bool hidden) {
  if (hidden == m_descriptionHidden) return;
  m_descriptionHidden = hidden;
  m_description->setVisible(!hidden);
  // Hidden: the title sits in the vertical middle between two expanding spacers.
  if (hidden)
    m_topSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  else
    m_topSpacer->changeSize(m_topSpacerSize.width(), m_topSpacerSize.height(), QSizePolicy::Minimum,
                            QSizePolicy::Fixed);
  // Changing a spacer's size does not notify its layout, so the cached sizes have to be dropped
  // here.
  if (layout()) layout()->invalidate();
}

// Sizes the heading and its two side widgets from the flags and the current sizes of icon and
// card. The aim is equal space on both sides of the texts, so that they stay centred in the whole
// heading, not just in the gap between icon and card.
void WindowHeading::UpdateMargins() {
  const bool icon = !m_iconHidden;
  const bool card = m_helpCard;
  m_leftMargin->setVisible(icon || card);
  m_rightMargin->setVisible(icon || card);
  // The tallest of the preferred height, the visible icon and the visible card wins, and equal
  // limits then fix the heading at it. By default, 56 with the icon visible becomes 64.
  int height = m_preferredHeight;
  if (icon) height = std::max(height, m_titleIcon->height());
  if (card) height = std::max(height, m_helpButton->height());
  setMinimumHeight(height);
  setMaximumHeight(height);
  int side = 0;
  if (icon) side = std::max(side, m_titleIcon->width());
  if (card) side = std::max(side, m_helpButton->width());
  // Nothing stands at either side, so the texts may use the full width.
  if (side == 0) {
    m_leftMargin->setFixedWidth(0);
    m_rightMargin->setFixedWidth(0);
    return;
  }
  // Each side gets the wider widget plus the base margin, and its margin fills what its own widget
  // leaves. With a 64 wide icon and a 48 wide card, side is 72, the left margin 8 and the right
  // 24. With the card alone, side is 56, the left margin 56 and the right 8.
  side += m_marginBase;
  m_leftMargin->setFixedWidth(side - (icon ? m_titleIcon->width() : 0));
  m_rightMargin->setFixedWidth(side - (card ? m_helpButton->width() : 0));
  // The new margins reach the layouts that place the heading. The heading keeps
  // its width: shrunk to its size hint at the first show, a title set later
  // would be cut at both ends of the narrow heading.
  updateGeometry();
}

bool WindowHeading::event(QEvent* event) {
  // The margins are first computed here, not in the constructor, so properties set between
  // construction and the first show are taken into account. The flag keeps later shows from
  // repeating the work.
  if (event->type() == QEvent::Show && !m_shownOnce) {
    m_shownOnce = true;
    UpdateMargins();
    // Copied first because the next step clears it in the label. Emptying the path and setting it
    // back hands the label the same path anew as the heading appears.
    const QString path = m_titleIcon->GetMovieFilePath();
    if (!path.isEmpty()) {
      m_titleIcon->SetMovieFilePath(QString());
      m_titleIcon->SetMovieFilePath(path);
    }
  }
  // The event still has to reach the base class, which dispatches it to the normal handlers.
  return QWidget::event(event);
}

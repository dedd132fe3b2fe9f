/*
 * Builds the caption bar of a frameless window, the same bar with a strip of page tabs below it,
 * and a round-cornered window kept on top. The title bar creates two complete button sets, Mac on
 * the left and Windows on the right, and shows one at a time; both feed the same three signals.
 * Changes of mode or banner go through one restyling method that sets height, visibility and
 * spacers. The tabbed variant owns a title bar, passes its properties and signals on, and turns a
 * change of tab into a signal carrying that page's name.
 */
#include "loom/widgets/windows/TitleBar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
// Nothing below refers to these three objects. They work through their constructors, which run
// during static initialisation, so they are not dead code.
WidgetCreator<TitleBar> s_titleBarCreator("TitleBar");
WidgetCreator<TabbedTitleBar> s_tabbedCreator("TabbedTitleBar");
WidgetCreator<TopRoundWindowWidget> s_topCreator("TopRoundWindowWidget");

// Looks texts up under the context "TitleBarTemplate", not under the class name. Translations are
// keyed by that context, so a renamed one would silently fall back to the source text.
QString Tr(const char* text) { return QCoreApplication::translate("TitleBarTemplate", text); }

// The parent owns the button. The object name and the `styleName` property are what a style sheet
// can select on, and without a focus policy a click leaves the keyboard focus where it was.
QPushButton* MakeButton(QWidget* parent, const char* name, QSize size, const char* style) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedSize(size);
  button->setFocusPolicy(Qt::NoFocus);
  button->setProperty("styleName", QString::fromLatin1(style));
  return button;
}

// Selects a button in TitleBar::Button, which takes a plain int and treats every value other than
// the first two as close.
enum Kind { kMinimize, kMaximize, kClose };
}  // namespace

// ---- TitleBar ---------------------------------------------------------------------------------

TitleBar::TitleBar(QWidget* parent) : BannerWidget(parent) {
  // Has to come first: StyleTitleBar and SetWindowButtons dereference the widgets, spacers and
  // layout created here.
  BuildTemplate();
  StyleTitleBar();
  // The mode flag is derived from the stored system mode, and the bar is styled again so that
  // buttons and spacers match it.
  m_macMode = m_osMode == CommonTypes::Mac;
  StyleTitleBar();
  SetWindowButtons(CommonTypes::TitleBarButtons(7));
  // Both sets are wired to the same signals, so a receiver need not know which set is showing.
  connect(m_winMinimize, &QPushButton::clicked, this, &TitleBar::minimizeButton);
  connect(m_macMinimize, &QPushButton::clicked, this, &TitleBar::minimizeButton);
  connect(m_winMaximize, &QPushButton::clicked, this, &TitleBar::maximizeButton);
  connect(m_macMaximize, &QPushButton::clicked, this, &TitleBar::maximizeButton);
  connect(m_winClose, &QPushButton::clicked, this, &TitleBar::closeButton);
  connect(m_macClose, &QPushButton::clicked, this, &TitleBar::closeButton);
  setInactiveColorActivate(true);
}

// Creates every child once, in left-to-right order: Mac buttons, spacer, caption area, stretch,
// spacer, Windows buttons. Widgets belong to their parents and spacers to the layout; the member
// pointers only let later calls restyle them. The height of 88 is provisional, since StyleTitleBar
// sets the final one.
void TitleBar::BuildTemplate() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("TitleBarTemplate"));
  resize(506, 88);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMinimumSize(0, 88);
  setMaximumSize(16777215, 88);
  setShadowColor(QColor(0, 0, 0, 60));
  setShadowWidth(6);
  setShadows(BottomShadow);

  m_mainLayout = new QHBoxLayout(this);
  m_mainLayout->setObjectName(QStringLiteral("horizontalLayout_8"));
  m_mainLayout->setSpacing(0);
  m_mainLayout->setContentsMargins(1, 1, 1, 1);

  m_macButtons = new QWidget(this);
  m_macButtons->setObjectName(QStringLiteral("macSystemButtons"));
  auto* macColumn = new QVBoxLayout(m_macButtons);
  macColumn->setObjectName(QStringLiteral("verticalLayout"));
  macColumn->setSpacing(0);
  macColumn->setContentsMargins(9, 1, 0, 0);
  auto* macRow = new QHBoxLayout();
  macRow->setObjectName(QStringLiteral("horizontalLayout_3"));
  macRow->setSpacing(19);
  macRow->setSizeConstraint(QLayout::SetFixedSize);
  const QMargins defaults = macRow->contentsMargins();
  macRow->setContentsMargins(defaults.left(), 7, defaults.right(), defaults.bottom());
  m_macClose = MakeButton(m_macButtons, "macTitleBarButtonClose", QSize(14, 14), "titleBarButtonMac");
  m_macMinimize = MakeButton(m_macButtons, "macTitleBarButtonMinimize", QSize(14, 14), "titleBarButtonMac");
  m_macMaximize = MakeButton(m_macButtons, "macTitleBarButtonMaximize", QSize(14, 14), "titleBarButtonMac");
  // Maximize starts disabled in both sets. SetMaximizeEnabled later reaches only the set in use.
  m_macMaximize->setEnabled(false);
  macRow->addWidget(m_macClose);
  macRow->addWidget(m_macMinimize);
  macRow->addWidget(m_macMaximize);
  macColumn->addLayout(macRow);
  // The expanding item below the row presses the buttons against the top edge, which matters when
  // a banner makes the bar 88 high.
  macColumn->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  m_mainLayout->addWidget(m_macButtons);

  // Kept in a member, like the fixed spacer further right, because StyleTitleBar resizes both when
  // the mode changes. The stretch between them stays as it is.
  m_spacerA = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
  m_mainLayout->addItem(m_spacerA);

  m_captionArea = new QWidget(this);
  m_captionArea->setObjectName(QStringLiteral("captionArea"));
  auto* captionRow = new QHBoxLayout(m_captionArea);
  captionRow->setObjectName(QStringLiteral("horizontalLayout"));
  captionRow->setSpacing(8);
  captionRow->setContentsMargins(0, 0, 0, 0);
  m_icon = new QLabel(m_captionArea);
  m_icon->setObjectName(QStringLiteral("titleBarIcon"));
  m_icon->setFixedSize(16, 16);
  m_icon->setPixmap(QPixmap(QStringLiteral("../../../pics/Norvane.ico")));
  m_icon->setScaledContents(true);
  m_icon->setText(QString());
  captionRow->addWidget(m_icon);
  m_caption = new SmartLabel(m_captionArea);
  m_caption->setObjectName(QStringLiteral("titleBarCaption"));
  QFont font(QStringLiteral("Arial"), 9);
  font.setWeight(QFont::Normal);
  m_caption->setFont(font);
  m_caption->setMargin(1);
  m_caption->setShadowText(true);
  m_caption->setShadowLeftMargin(-1);
  m_caption->setShadowTopMargin(1);
  m_caption->setFullText(Tr("Dialog Title"));
  captionRow->addWidget(m_caption);
  m_mainLayout->addWidget(m_captionArea);

  m_mainLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  m_spacerC = new QSpacerItem(10, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  m_mainLayout->addItem(m_spacerC);

  m_winButtons = new QWidget(this);
  m_winButtons->setObjectName(QStringLiteral("winSystemButtons"));
  auto* winColumn = new QVBoxLayout(m_winButtons);
  winColumn->setObjectName(QStringLiteral("verticalLayout_2"));
  winColumn->setSpacing(0);
  winColumn->setContentsMargins(0, 0, 8, 0);
  auto* winRow = new QHBoxLayout();
  winRow->setObjectName(QStringLiteral("horizontalLayout_21"));
  winRow->setSpacing(0);
  m_winMinimize = MakeButton(m_winButtons, "titleBarButtonMinimize", QSize(25, 17), "titleBarButtonWin");
  m_winMinimize->setToolTip(Tr("Minimize window"));
  m_winMaximize = MakeButton(m_winButtons, "titleBarButtonMaximize", QSize(25, 17), "titleBarButtonWin");
  m_winMaximize->setEnabled(false);
  m_winMaximize->setToolTip(Tr("Maximize window"));
  m_winClose = MakeButton(m_winButtons, "titleBarButtonClose", QSize(43, 17), "titleBarButtonWin");
  m_winClose->setEnabled(true);
  m_winClose->setLayoutDirection(Qt::LeftToRight);
  m_winClose->setIconSize(QSize(20, 20));
  m_winClose->setDefault(false);
  m_winClose->setFlat(false);
  m_winClose->setToolTip(Tr("Close window"));
  m_winClose->setProperty("titleBarButtonStyle", QStringLiteral("grouped"));
  winRow->addWidget(m_winMinimize);
  winRow->addWidget(m_winMaximize);
  winRow->addWidget(m_winClose);
  winColumn->addLayout(winRow);
  winColumn->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  m_mainLayout->addWidget(m_winButtons);
  // Connects slots named on_<object>_<signal> to children by object name, so it must run after all
  // children have been named.
  QMetaObject::connectSlotsByName(this);
}

// Brings the whole bar in line with the mode and banner flags; whoever changes one of them has to
// call this. The height is pinned to 88 with a banner and to 24 without, and the banner also hides
// icon and caption.
void TitleBar::StyleTitleBar() {
  const int h = m_hasBanner ? 88 : 24;
  setMinimumHeight(h);
  setMaximumHeight(h);
  resize(width(), h);
  m_macButtons->setVisible(m_macMode);
  m_winButtons->setVisible(!m_macMode);
  m_captionArea->setVisible(!m_hasBanner);
  if (m_macMode) {
    // Two equal stretches now surround the caption, and the right spacer is as wide as the buttons
    // on the left. With 100 pixels of buttons, 100 are held free on the right, so the caption is
    // centred in the bar and not just in the remaining space.
    m_spacerA->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_spacerC->changeSize(m_macButtons->width(), 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  } else {
    // Here the caption sits 8 pixels in from the left, the remaining stretch pushes the buttons to
    // the right edge, and the balancing spacer shrinks to nothing.
    m_spacerA->changeSize(8, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_spacerC->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // A layout caches its items' sizes and is not told of changeSize, so without this the old spacer
  // widths would stay in effect.
  m_mainLayout->invalidate();
}

CommonTypes::OperatingSystemMode TitleBar::GetOperatingSystemMode() const {
  return CommonTypes::OperatingSystemMode(m_osMode);
}

void TitleBar::SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode) {
  m_osMode = mode;
  m_macMode = mode == CommonTypes::Mac;
  StyleTitleBar();
}

void TitleBar::SetBanner(bool banner) {
  m_hasBanner = banner;
  StyleTitleBar();
}

// Shows or hides the Windows buttons and keeps NoButtons exclusive, whichever flag was added last.
// With Minimize and Close set, passing both plus NoButtons leaves NoButtons alone; passing
// NoButtons plus Close after that drops NoButtons and leaves Close. An empty set counts as
// NoButtons.
void TitleBar::SetWindowButtons(CommonTypes::TitleBarButtons buttons) {
  if ((buttons.testFlag(CommonTypes::NoButtons) && !m_buttons.testFlag(CommonTypes::NoButtons)) || !buttons)
    m_buttons = CommonTypes::NoButtons;
  else
    m_buttons = buttons & ~CommonTypes::TitleBarButtons(CommonTypes::NoButtons);
  m_winMinimize->setVisible(m_buttons.testFlag(CommonTypes::MinimizeButton));
  m_winMaximize->setVisible(m_buttons.testFlag(CommonTypes::MaximizeButton));
  m_winClose->setVisible(m_buttons.testFlag(CommonTypes::CloseButton));
  // A close button without neighbours gets its own look. Changing a dynamic property does not
  // restyle a widget, hence the explicit polish.
  m_winClose->setProperty("titleBarButtonStyle",
                          m_buttons == CommonTypes::TitleBarButtons(CommonTypes::CloseButton) ? QStringLiteral("alone")
                                                                                             : QStringLiteral("grouped"));
  m_winClose->style()->polish(m_winClose);
}

// Title access goes through the property named "text", so it depends on SmartLabel having one:
// setProperty with an undeclared name would merely store a dynamic property and leave the label
// unchanged.
QString TitleBar::GetTitle() const { return m_caption->property("text").toString(); }
void TitleBar::SetTitle(const QString& title) { m_caption->setProperty("text", title); }
QPixmap TitleBar::GetIcon() const { return m_icon->pixmap(); }
void TitleBar::SetIcon(const QPixmap& icon) { m_icon->setPixmap(icon); }
// Reports whether the icon is really on show, so it is also false while a parent is hidden, as the
// caption area is in banner mode.
bool TitleBar::GetIconVisible() const { return m_icon->isVisible(); }
void TitleBar::SetIconVisible(bool visible) { m_icon->setVisible(visible); }

// Returns the button of the set that matches the current mode. The enabled getters and setters
// below all go through it, so they touch one set only and the state does not follow a later mode
// switch; choose the mode first.
QPushButton* TitleBar::Button(int kind) const {
  switch (kind) {
    case kMinimize: return m_macMode ? m_macMinimize : m_winMinimize;
    case kMaximize: return m_macMode ? m_macMaximize : m_winMaximize;
    default: return m_macMode ? m_macClose : m_winClose;
  }
}

bool TitleBar::GetMinimizeEnabled() const { return Button(kMinimize)->isEnabled(); }
void TitleBar::SetMinimizeEnabled(bool enabled) { Button(kMinimize)->setEnabled(enabled); }
bool TitleBar::GetMaximizeEnabled() const { return Button(kMaximize)->isEnabled(); }
void TitleBar::SetMaximizeEnabled(bool enabled) { Button(kMaximize)->setEnabled(enabled); }
bool TitleBar::GetCloseEnabled() const { return Button(kClose)->isEnabled(); }
void TitleBar::SetCloseEnabled(bool enabled) { Button(kClose)->setEnabled(enabled); }

// ---- TabbedTitleBar ---------------------------------------------------------------------------

TabbedTitleBar::TabbedTitleBar(QWidget* parent)
    : QWidget(parent), m_titleBar(new TitleBar(this)), m_tabBar(new QTabBar(this)), m_temporaryBackground(this) {
  m_tabBar->setExpanding(false);
  m_tabBar->setDrawBase(false);
  m_tabBar->setFocusPolicy(Qt::NoFocus);
  // This background is a member object that also has a parent. Members are destroyed before the
  // QWidget base deletes its children, and by then it has left the child list, so it is not
  // deleted twice. Lowering it keeps it behind the title bar and the tabs.
  m_temporaryBackground.setObjectName(QStringLiteral("temporaryBackground"));
  m_temporaryBackground.lower();
  CalculateHeight();
  connect(m_titleBar, &TitleBar::minimizeButton, this, &TabbedTitleBar::minimizeButton);
  connect(m_titleBar, &TitleBar::maximizeButton, this, &TabbedTitleBar::maximizeButton);
  connect(m_titleBar, &TitleBar::closeButton, this, &TabbedTitleBar::closeButton);
  // The overload must be named because pageSelected also exists for a QString.
  connect(m_tabBar, &QTabBar::currentChanged, this, qOverload<int>(&TabbedTitleBar::pageSelected));
}

// Places the tab strip and fixes the total height, using the title bar's height at the time of the
// call. For a bar of 24 the tabs start at 19, overlapping it by 5, and the background at 24. With
// a style metric of 20 the total is 24 + 20 - 1 = 43; without tabs it is 23.
void TabbedTitleBar::CalculateHeight() {
  int s = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, this);
  const int barHeight = m_titleBar->height();
  if (m_useTabBar) {
    m_tabBar->setGeometry(0, barHeight - 5, m_titleBar->width(), 28);
    m_temporaryBackground.setGeometry(0, barHeight, m_titleBar->width(), 28);
  } else {
    m_tabBar->setGeometry(0, 0, 0, 0);
    m_temporaryBackground.setGeometry(0, 0, 0, 0);
    s = 0;
  }
  setMinimumHeight(barHeight + s - 1);
  setMaximumHeight(barHeight + s - 1);
}

// Pins both children to the full width. The title bar must get its width before the background is
// placed, because the background copies it. The event argument is unused, which lets SetUseTabBar
// pass null.
void TabbedTitleBar::resizeEvent(QResizeEvent*) {
  m_tabBar->setMinimumWidth(width());
  m_tabBar->setMaximumWidth(width());
  m_titleBar->setMinimumWidth(width());
  m_titleBar->setMaximumWidth(width());
  if (m_useTabBar) m_temporaryBackground.setGeometry(0, m_titleBar->height(), m_titleBar->width(), 28);
}

bool TabbedTitleBar::event(QEvent* event) {
  // The extra height comes from a style metric, so a new style can change it.
  if (event->type() == QEvent::StyleChange) {
    CalculateHeight();
    return true;
  }
  return QWidget::event(event);
}

void TabbedTitleBar::SetUseTabBar(bool use) {
  m_useTabBar = use;
  // The strip takes keyboard focus only while it is shown.
  m_tabBar->setFocusPolicy(use ? Qt::StrongFocus : Qt::NoFocus);
  CalculateHeight();
  // Called directly because switching the strip need not cause a resize event, yet CalculateHeight
  // has just given the tab bar a new geometry.
  resizeEvent(nullptr);
}

void TabbedTitleBar::SetTabTitles(const QStringList& titles) {
  if (titles == m_tabTitles) return;
  m_tabTitles = titles;
  UpdateTabTitles();
}

// Renames existing tabs in place, appends missing ones and trims the surplus from the end. Going
// from A, B, C to X, B renames the first tab and removes the third. Adding the first tab or
// removing the current one changes the selection, so pageSelected can run in the middle of this.
void TabbedTitleBar::UpdateTabTitles() {
  for (int i = 0; i < m_tabTitles.size(); ++i) {
    if (i == m_tabBar->count())
      m_tabBar->addTab(m_tabTitles[i]);
    else
      m_tabBar->setTabText(i, m_tabTitles[i]);
  }
  while (m_tabBar->count() > m_tabTitles.size()) m_tabBar->removeTab(m_tabBar->count() - 1);
}

// Tabs and click data are matched by position. The index is -1 once no tab is left, and a tab
// beyond the end of the click data selects nothing.
void TabbedTitleBar::pageSelected(int index) {
  if (index != -1 && index < m_clickData.size()) emit forwardPageSelection(m_clickData[index]);
}

// The opposite direction: finds the tab by its click data, taking the first of any duplicates and
// ignoring unknown names. Selecting a different tab comes back through the int overload and emits
// forwardPageSelection; naming the current tab emits nothing, so a receiver that echoes the name
// does not start a loop.
void TabbedTitleBar::pageSelected(QString name) {
  if (name.isEmpty()) return;
  const qsizetype index = m_clickData.indexOf(name);
  if (index >= 0) m_tabBar->setCurrentIndex(int(index));
}

// From here on the calls are passed to the inner title bar and no copy is kept, so the two cannot
// disagree.
CommonTypes::OperatingSystemMode TabbedTitleBar::GetOperatingSystemMode() const {
  return m_titleBar->GetOperatingSystemMode();
}
// No height calculation is needed, since the bar's height depends on the banner and not on the
// mode.
void TabbedTitleBar::SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode) {
  m_titleBar->SetOperatingSystemMode(mode);
}
CommonTypes::TitleBarButtons TabbedTitleBar::GetWindowButtons() const { return m_titleBar->GetWindowButtons(); }
void TabbedTitleBar::SetWindowButtons(CommonTypes::TitleBarButtons buttons) { m_titleBar->SetWindowButtons(buttons); }
QString TabbedTitleBar::GetTitle() const { return m_titleBar->GetTitle(); }
void TabbedTitleBar::SetTitle(const QString& title) { m_titleBar->SetTitle(title); }
QPixmap TabbedTitleBar::GetIcon() const { return m_titleBar->GetIcon(); }
void TabbedTitleBar::SetIcon(const QPixmap& icon) { m_titleBar->SetIcon(icon); }
QString TabbedTitleBar::GetBackgroundImagePath() const { return m_titleBar->backgroundImagePath(); }
void TabbedTitleBar::SetBackgroundImagePath(const QString& path) { m_titleBar->setBackgroundImagePath(path); }
QString TabbedTitleBar::GetBackgroundAlignment() const { return m_titleBar->backgroundAlignment(); }
void TabbedTitleBar::SetBackgroundAlignment(const QString& a) { m_titleBar->setBackgroundAlignment(a); }
QBrush TabbedTitleBar::GetBackgroundColor() const { return m_titleBar->backgroundColor(); }
void TabbedTitleBar::SetBackgroundColor(const QBrush& brush) { m_titleBar->setBackgroundColor(brush); }
// The product identifier is the banner's middle image, and the logo below is its topmost one.
QString TabbedTitleBar::GetProductIdentifierImagePath() const { return m_titleBar->middleImagePath(); }
void TabbedTitleBar::SetProductIdentifierImagePath(const QString& path) { m_titleBar->setMiddleImagePath(path); }
QString TabbedTitleBar::GetProductIdentifierAlignment() const { return m_titleBar->middleAlignment(); }
void TabbedTitleBar::SetProductIdentifierAlignment(const QString& a) { m_titleBar->setMiddleAlignment(a); }
QString TabbedTitleBar::GetLogoImagePath() const { return m_titleBar->topmostImagePath(); }
void TabbedTitleBar::SetLogoImagePath(const QString& path) { m_titleBar->setTopmostImagePath(path); }
QString TabbedTitleBar::GetLogoAlignment() const { return m_titleBar->topmostAlignment(); }
void TabbedTitleBar::SetLogoAlignment(const QString& a) { m_titleBar->setTopmostAlignment(a); }
// The enabled states apply to the button set of the current mode, so set the mode before them.
bool TabbedTitleBar::GetMinimizeEnabled() const { return m_titleBar->GetMinimizeEnabled(); }
void TabbedTitleBar::SetMinimizeEnabled(bool e) { m_titleBar->SetMinimizeEnabled(e); }
bool TabbedTitleBar::GetMaximizeEnabled() const { return m_titleBar->GetMaximizeEnabled(); }
void TabbedTitleBar::SetMaximizeEnabled(bool e) { m_titleBar->SetMaximizeEnabled(e); }
bool TabbedTitleBar::GetCloseEnabled() const { return m_titleBar->GetCloseEnabled(); }
void TabbedTitleBar::SetCloseEnabled(bool e) { m_titleBar->SetCloseEnabled(e); }

// ---- TopRoundWindowWidget ---------------------------------------------------------------------

TopRoundWindowWidget::TopRoundWindowWidget(QWidget* parent) : RoundWindowWidget(parent) {
  // The flag is added to those already set by the base class, which would otherwise be lost.
  // setWindowFlags hides a visible widget, so the constructor, before any show, is the right
  // place.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
}

/*
 * Declares two QWidget subclasses whose texts, icons and switches are exposed as Qt properties, so
 * code that knows just property names can fill them in. PageHeading's accessors are plain
 * functions over its child widgets. WindowHeading's are mostly virtual, and it also keeps flags
 * and sizes of its own, from which UpdateMargins() derives its height and side margins. The child
 * classes are merely forward-declared, so users of this header do not pull in their headers.
 */
#pragma once
// Heading bars that dialog forms put above their content: a page's (icon, title,
// description, help card, separator) and a window's (centred texts between balanced margins).
#include <QPixmap>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class QFrame;
class QLabel;
class QSpacerItem;
class LinkLabel;
class MiniCardWidget;
class MovieLabel;
class SmartLabel;

class LOOMWIDGETS_EXPORT PageHeading : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString loc_title READ GetTitle WRITE SetTitle)
  Q_PROPERTY(QString loc_description READ GetDescription WRITE SetDescription)
  Q_PROPERTY(QPixmap pageIcon READ GetPageIcon WRITE SetPageIcon)
  Q_PROPERTY(QPixmap helpIcon READ GetHelpIcon WRITE SetHelpIcon)
  Q_PROPERTY(QStringList helpActions READ GetHelpActions WRITE SetHelpActions)
  Q_PROPERTY(bool helpCard READ HasHelpCard WRITE SetHelpCard)
  Q_PROPERTY(bool separatorVisible READ GetSeparatorVisible WRITE SetSeparatorVisible)

 public:
  explicit PageHeading(QWidget* parent = nullptr);
  ~PageHeading() override;

  QString GetTitle() const;
  void SetTitle(const QString& title);
  QString GetDescription() const;
  void SetDescription(const QString& description);
  QPixmap GetPageIcon() const;
  void SetPageIcon(const QPixmap& icon);
  QPixmap GetHelpIcon() const;
  void SetHelpIcon(const QPixmap& icon);
  QStringList GetHelpActions() const;
  void SetHelpActions(const QStringList& actions);
  bool HasHelpCard() const;
  void SetHelpCard(bool on);
  bool GetSeparatorVisible() const;
  void SetSeparatorVisible(bool visible);

 signals:
  // Passes on the link of an anchor activated in the description.
  void linkActivated(const QString& link);

 private:
  // The constructor creates these children with the heading as parent, so Qt deletes them with it
  // and they must not be deleted by hand.
  QLabel* m_icon;
  SmartLabel* m_title;
  LinkLabel* m_description;
  MiniCardWidget* m_helpButton;
  QFrame* m_line;
  // Width of the line before it was hidden. While it is 0, a request to show the separator changes
  // nothing.
  int m_separatorWidth = 0;
};

class LOOMWIDGETS_EXPORT WindowHeading : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString loc_title READ GetTitle WRITE SetTitle)
  Q_PROPERTY(QString loc_description READ GetDescription WRITE SetDescription)
  Q_PROPERTY(QPixmap helpIcon READ GetHelpIcon WRITE setHelpIcon)
  Q_PROPERTY(QStringList helpActions READ GetHelpActions WRITE SetHelpActions)
  Q_PROPERTY(bool helpCard READ HasHelpCard WRITE SetHelpCard)
  Q_PROPERTY(bool hideIcon READ IsIconHidden WRITE HideIcon)
  Q_PROPERTY(QString headingIconPath READ GetHeadingIcon WRITE SetHeadingIcon)
  Q_PROPERTY(bool hideDescription READ IsDescriptionHidden WRITE HideDescription)
  Q_PROPERTY(int preferredHeight READ GetPreferredHeight WRITE SetPreferredHeight)

 public:
  explicit WindowHeading(QWidget* parent = nullptr);
  ~WindowHeading() override;

  // The properties call these virtuals, so an override in a subclass also affects values set by
  // property name.
  virtual QString GetTitle() const;
  virtual void SetTitle(const QString& title);
  virtual QString GetDescription() const;
  virtual void SetDescription(const QString& description);
  virtual QPixmap GetHelpIcon() const;
  virtual void setHelpIcon(const QPixmap& icon);
  virtual QString GetHeadingIcon() const;
  virtual void SetHeadingIcon(const QString& path);
  virtual QStringList GetHelpActions() const;
  virtual void SetHelpActions(const QStringList& actions);
  virtual bool HasHelpCard() const;
  virtual void SetHelpCard(bool on);
  virtual bool IsIconHidden() const;
  virtual void HideIcon(bool hidden);
  virtual bool IsDescriptionHidden() const;
  virtual void HideDescription(bool hidden);
  int GetPreferredHeight() const { return m_preferredHeight; }
  void SetPreferredHeight(int height);

 public slots:
  // Reads the current sizes of the icon and the card, so it has to run again after either changes;
  // as a public slot it can also be called or connected from outside.
  void UpdateMargins();

 protected:
  bool event(QEvent* event) override;

 private:
  // Not virtual, and none of these three recomputes the margins. That lets the constructor apply
  // the description state without running the margin calculation early.
  void HideIconImplementation(bool hidden);
  void SetHelpCardImplementation(bool on);
  void HideDescriptionImplementation(bool hidden);

  MovieLabel* m_titleIcon;
  QWidget* m_leftMargin;
  // A layout item, not a widget: it has no parent and is deleted by the layout that holds it.
  QSpacerItem* m_topSpacer;
  QLabel* m_title;
  QLabel* m_description;
  QWidget* m_rightMargin;
  MiniCardWidget* m_helpButton;
  // Set by the first show event, which triggers the initial margin calculation.
  bool m_shownOnce = false;
  // This default and the one below must agree with the hide() and show() calls at the end of the
  // constructor, because the setters skip a value equal to the flag.
  bool m_iconHidden = true;
  bool m_helpCard = true;
  int m_marginBase = 8;
  // Least height of the heading; a taller visible icon or card overrides it.
  int m_preferredHeight = 56;
  bool m_descriptionHidden = false;
  QSize m_topSpacerSize;
};

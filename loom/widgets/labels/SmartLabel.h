/*
 * Declares a QLabel subclass whose setters and getters work on state kept behind the private
 * pointer d, while the overridden paint, resize and change handlers and the size hints let it
 * react to its space. setText(), text() and wordWrap() hide QLabel functions that are not virtual,
 * so a call made through a QLabel pointer reaches the base version and bypasses this class. The
 * link label derives from it and adds a press handler and a signal.
 */
#pragma once
// A label that never lets its text overflow: it keeps the full text apart from the
// displayed one, elides or cuts it to the space it has and shows the full text as
// a tooltip whenever it shortened it.
#include <memory>

#include <QColor>
#include <QLabel>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT SmartLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(SmartLabelMode smartLabelMode READ smartLabelMode WRITE setSmartLabelMode)
  Q_PROPERTY(QString text READ text WRITE setFullText)
  Q_PROPERTY(Qt::Alignment alignment READ alignment WRITE setAlignment)
  Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
  Q_PROPERTY(int wordWrapLines READ wordWrapLines WRITE setWordWrapLines)
  Q_PROPERTY(int margin READ margin WRITE setMargin)
  Q_PROPERTY(bool shadowText READ shadowText WRITE setShadowText)
  Q_PROPERTY(int shadowLeftMargin READ shadowLeftMargin WRITE setShadowLeftMargin)
  Q_PROPERTY(int shadowTopMargin READ shadowTopMargin WRITE setShadowTopMargin)
  Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)
  Q_PROPERTY(bool isLink READ getIsLink WRITE setIsLink)
  Q_PROPERTY(Qt::TextFormat textFormat READ textFormat WRITE setTextFormat)
  Q_PROPERTY(int indent READ indent WRITE setIndent)
  Q_PROPERTY(Qt::TextInteractionFlags textInteractionFlags READ textInteractionFlags WRITE setTextInteractionFlags)

 public:
  // Q_ENUM makes these names known to Qt's meta-object system, so the smartLabelMode property can
  // be set by name as well as by number; renaming a value changes what such callers must write.
  enum SmartLabelMode { Left = 0, Center = 1, Right = 2, None = 3 };
  Q_ENUM(SmartLabelMode)

  explicit SmartLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  explicit SmartLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // Private is incomplete in this header and unique_ptr needs the full type to delete it, so the
  // destructor has to be defined where Private is complete.
  ~SmartLabel() override;

  SmartLabelMode smartLabelMode() const;
  void setSmartLabelMode(SmartLabelMode mode);

  // The text property is written through setFullText() but read through this getter; a caller that
  // needs the unshortened text asks fullText(), as PageHeading does for its title.
  QString text() const;
  QString fullText() const;

  bool wordWrap() const;
  void setWordWrap(bool on);
  bool wordWrapEnabled() const;
  void setWordWrapEnabled(bool on);
  int wordWrapLines() const;
  void setWordWrapLines(int lines);

  bool shadowText() const;
  void setShadowText(bool on);
  int shadowLeftMargin() const;
  void setShadowLeftMargin(int margin);
  int shadowTopMargin() const;
  void setShadowTopMargin(int margin);
  QColor shadowColor() const;
  void setShadowColor(const QColor& color);

  bool getIsLink() const;
  void setIsLink(bool on);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 public slots:
  void setFullText(const QString& text);
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

// A smart label that reports a press as clicked().
class LOOMWIDGETS_EXPORT SmartLinkLabel : public SmartLabel {
  Q_OBJECT

 public:
  explicit SmartLinkLabel(QWidget* parent = nullptr);
  ~SmartLinkLabel() override;

 signals:
  void clicked();

 public slots:
  void slotClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

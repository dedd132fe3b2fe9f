/*
 * Declares a passive display block whose content is set from outside through properties; it emits
 * no signals of its own. Each text has a separate tooltip property, and setting a text does not
 * change its tooltip, so a caller must update both. The labels sit behind the Form struct, which
 * keeps their class out of this header.
 */
#pragma once
// One block: an icon, a name, a short error text and a description underneath.
#include <QPixmap>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT StatusNameDescBlock : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QPixmap icon READ icon WRITE setIcon)
  Q_PROPERTY(QString name READ name WRITE setName)
  Q_PROPERTY(QString nameTooltip READ nameTooltip WRITE setNameTooltip)
  Q_PROPERTY(QString error READ error WRITE setError)
  Q_PROPERTY(QString errorTooltip READ errorTooltip WRITE setErrorTooltip)
  Q_PROPERTY(QString description READ description WRITE setDescription)
  Q_PROPERTY(QString descriptionTooltip READ descriptionTooltip WRITE setDescriptionTooltip)

 public:
  explicit StatusNameDescBlock(QWidget* parent = nullptr);
  ~StatusNameDescBlock() override;

  QPixmap icon() const;
  void setIcon(const QPixmap& pixmap);
  QString name() const;
  void setName(const QString& text);
  QString nameTooltip() const;
  void setNameTooltip(const QString& text);
  QString error() const;
  void setError(const QString& text);
  QString errorTooltip() const;
  void setErrorTooltip(const QString& text);
  QString description() const;
  void setDescription(const QString& text);
  QString descriptionTooltip() const;
  void setDescriptionTooltip(const QString& text);

 private:
  struct Form;
  // Created in the constructor and deleted in the destructor; valid for the block's whole life.
  Form* ui;
};

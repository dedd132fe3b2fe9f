#pragma once
// A combo box that shows one list of texts and reports the matching entry of a
// second list of values, so that a form can bind the value instead of the text.
#include <QComboBox>
#include <QStringList>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT ComboBoxEx : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(QStringList loc_textList READ getTextList WRITE setTextList)
  Q_PROPERTY(QStringList valueList READ getValueList WRITE setValueList)
  Q_PROPERTY(QString selectedValue READ getSelectedValue WRITE setSelectedValue)

 public:
  explicit ComboBoxEx(QWidget* parent = nullptr);
  ~ComboBoxEx() override;

  QStringList getTextList() const;
  void setTextList(const QStringList& texts);
  QStringList getValueList() const;
  void setValueList(const QStringList& values);
  QString getSelectedValue();
  void setSelectedValue(const QString& value);

 private:
  QStringList m_valueList;
  QStringList m_textList;
  QString m_selectedValue;
};

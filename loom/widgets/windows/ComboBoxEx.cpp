/*
 * Pairs the shown texts with a parallel list of values by row index alone: reading the selection
 * looks up the current index in the values, and writing it searches the values for the index to
 * set.
 */
#include "loom/widgets/windows/ComboBoxEx.h"

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<ComboBoxEx> s_creator("ComboBoxEx");
}

ComboBoxEx::ComboBoxEx(QWidget* parent) : QComboBox(parent) {}
ComboBoxEx::~ComboBoxEx() = default;

QStringList ComboBoxEx::getTextList() const { return m_textList; }

void ComboBoxEx::setTextList(const QStringList& texts) {
  // The same list again keeps the current item.
  if (texts == m_textList) return;
  clear();
  m_textList.clear();
  insertItems(count(), texts);
  m_textList = texts;
}

QStringList ComboBoxEx::getValueList() const { return m_valueList; }

void ComboBoxEx::setValueList(const QStringList& values) { m_valueList = values; }

QString ComboBoxEx::getSelectedValue() {
  const int index = currentIndex();
  // The lists may differ in length: with three texts and two values, row 2 gives "undefined", as
  // does having no current row.
  if (index == -1 || index >= m_valueList.size())
    m_selectedValue = QStringLiteral("undefined");
  else
    m_selectedValue = m_valueList.at(index);
  return m_selectedValue;
}

void ComboBoxEx::setSelectedValue(const QString& value) {
  // A value that is not in the list leaves the current row as it is.
  for (int i = 0; i < m_valueList.size(); ++i) {
    if (QString::localeAwareCompare(m_valueList.at(i), value) == 0) {
      setCurrentIndex(i);
      m_selectedValue = value;
    }
  }
}

#pragma once
// A vertical list of status blocks made from a map of status records.
#include <QList>
#include <QMap>
#include <QVariant>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class QVBoxLayout;
class StatusNameDescBlock;

class LOOMWIDGETS_EXPORT StatusNameDescList : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QVariantMap statusLineData READ statusLineData WRITE setStatusLineData)
  Q_PROPERTY(QVariantMap shortStatusText READ shortStatusText WRITE setShortStatusText)

 public:
  explicit StatusNameDescList(QWidget* parent = nullptr);
  ~StatusNameDescList() override;

  QVariantMap statusLineData() const;
  void setStatusLineData(const QVariantMap& data);
  QVariantMap shortStatusText() const;
  void setShortStatusText(const QVariantMap& texts);

  // The picture of a status value; null for a value outside the table.
  static QPixmap StatusIcon(const QString& status);

 private:
  void UpdateWidget();
  void MakeEnoughVisibleWidgetBlocks();
  void CreateBlocks(int count);
  void HideBlocks(int count);
  void UpdateBlocks();
  void UpdateBlock(int index, const QVariantMap& record);

  QVariantMap m_statusLineData;
  QVariantMap m_shortStatusText;
  QList<StatusNameDescBlock*> m_blocks;
  bool m_updating = false;
  QVBoxLayout* m_mainLayout;
  QVBoxLayout* m_blocksLayout;
};

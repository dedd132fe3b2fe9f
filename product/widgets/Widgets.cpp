/*
 * Maps a class name to a newly built product widget and passes the designer mode on to the code
 * that keeps it. CreateWidget constructs the widget under the given parent, then names it, and
 * reports an unknown class name by returning null.
 */
#include "product/widgets/Widgets.h"

#include "product/widgets/BackupPointItem.h"
#include "product/widgets/BackupPointList.h"
#include "product/widgets/BigPieChartCard.h"
#include "product/widgets/CollapsibleList.h"
#include "product/widgets/HlnDesignerMode.h"
#include "product/widgets/ManualSelectionTreeView.h"
#include "product/widgets/NotificationIcon.h"
#include "product/widgets/PieChart.h"

QObject* Widgets::CreateWidget(const QString& className, QWidget* parent, const QString& objectName,
                               IInternalGuiLoader*) {
  QWidget* made = nullptr;
  // Whole names, case-sensitive: another collection may know a name that differs only in case.
  if (className == QLatin1String("BackupPointItem")) {
    made = new BackupPointItem(parent);
  } else if (className == QLatin1String("BackupPointList")) {
    made = new BackupPointList(parent);
  } else if (className == QLatin1String("ManualSelectionTreeView")) {
    made = new ManualSelectionTreeView(parent);
  } else if (className == QLatin1String("NotificationIcon")) {
    made = new NotificationIcon(parent);
  } else if (className == QLatin1String("PieChart")) {
    made = new PieChart(parent);
  } else if (className == QLatin1String("BigPieChartCard")) {
    made = new BigPieChartCard(parent, Qt::WindowFlags());
  } else if (className == QLatin1String("CollapsibleList")) {
    made = new CollapsibleList(parent);
  }
  // No branch matched when this is null; an empty object name is passed on as it is.
  if (made) made->setObjectName(objectName);
  return made;
}

void Widgets::Initialize(bool designerMode) {
  // The tree view has a switch of its own, so both are set here together; setting one alone would
  // leave the widgets disagreeing about the mode.
  hln::SetDesignerMode(designerMode);
  ManualSelectionTreeView::SetDesignerMode(designerMode);
}

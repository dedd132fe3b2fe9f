#pragma once
// A tool box whose page titles and tooltips come from two localizable lists, so
// that declarations can translate the pages of a form. Its page headers are
// keyboard stops that open their page with Space, Return or Enter.
#include <QStringList>
#include <QToolBox>

class CollapsibleList : public QToolBox {
  Q_OBJECT
  Q_PROPERTY(QStringList loc_titles READ GetTitles WRITE SetTitles)
  Q_PROPERTY(QStringList loc_tooltips READ GetTooltips WRITE SetTooltips)

 public:
  explicit CollapsibleList(QWidget* parent = nullptr);

  QStringList GetTitles() const { return titles; }
  void SetTitles(const QStringList& list);
  QStringList GetTooltips() const { return tooltips; }
  void SetTooltips(const QStringList& list);

 public slots:
  void SetFirstPage();

 protected:
  void itemInserted(int index) override;
  void itemRemoved(int index) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateStrings();
  void MakeHeadersKeyboardStops();

  QStringList titles;
  QStringList tooltips;
};

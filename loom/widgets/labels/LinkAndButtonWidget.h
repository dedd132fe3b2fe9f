#pragma once
// A link label with a small flat button beside it; either reports Clicked().
#include <QWidget>

class LinkLabel;
class QHBoxLayout;
class QPushButton;

class LinkAndButtonWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  explicit LinkAndButtonWidget(QWidget* parent = nullptr);
  ~LinkAndButtonWidget() override;

  QString text() const;
  void setText(const QString& text);

 signals:
  void Clicked();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Form {
    QHBoxLayout* horizontalLayout = nullptr;
    LinkLabel* linklabelLeft = nullptr;
    QPushButton* pushButtonRight = nullptr;
  };
  Form* ui;
  QString m_text;
};

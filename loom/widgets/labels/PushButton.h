#pragma once
// A push button that elides its text to its width and can show the elevation shield.
#include <QPushButton>

class PushButton : public QPushButton {
  Q_OBJECT
  Q_PROPERTY(bool hasShield READ hasShield WRITE setHasShield)
  Q_PROPERTY(QString fullText READ fullText WRITE setFullText)

 public:
  explicit PushButton(QWidget* parent = nullptr);

  virtual bool hasShield() const;
  virtual void setHasShield(bool on);
  QString fullText() const;
  void setFullText(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitText();
  QString m_fullText;
  bool m_hasShield = false;
  int m_textMargin = -1;
};

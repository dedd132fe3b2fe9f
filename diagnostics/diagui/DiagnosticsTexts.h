#pragma once
// The support tool's texts: shared variables of the package
// "@Localization\Diagnostics" read from a running framework, each with its
// English fallback.
#include <QString>

namespace diagui {

class DiagnosticsTexts {
 public:
  // Binds the framework's client library for the family (channel 300 for the
  // family 300) and creates the data peer; false when it cannot, and every
  // text is then its English fallback.
  bool bind(int familyId);
  bool bound() const { return bound_; }

  // The text of "@Localization\Diagnostics:<name>" ("title", "description_1"
  // .. "description_5", "progress", "finished", "ok", "close", "cancel").
  QString text(const char* name) const;
  // The five parts of the introduction, joined by empty lines.
  QString introduction() const;

  static QString fallback(const char* name);
  // The variable's full name.
  static QString variable(const char* name);

  // The family id from a command line: the decimal number after
  // "/FAMILYID:" (case-sensitive) up to the next blank; 100 when missing,
  // unreadable or 0.
  static int readFamilyId(const QString& commandLine);

 private:
  bool bound_ = false;
  int familyId_ = 100;
};

}  // namespace diagui

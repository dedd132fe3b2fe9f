#pragma once

#include <QString>
#include <QStringList>


namespace blueprinter {

// The outcome of parsing one statement: an error (the last one recorded), its
// position, and every error and warning in the order they occurred.
class IParsingResult {
 public:
  virtual ~IParsingResult() {}
  virtual void CopyFrom(const IParsingResult* other) = 0;
  virtual bool IsSuccess() const = 0;
  virtual int GetPosition() const = 0;
  virtual QString GetError() const = 0;
  virtual QStringList GetMessages() const = 0;
};

}  // namespace blueprinter

/*
 * Keeps the two filter questions, on level and on category, apart from the writing, so a sink can
 * be asked before a line reaches it.
 */
#pragma once
// A log target of the report manager.
#include <QString>
#include <cstdint>

class QIODevice;

class I_KWReporter {
 public:
  virtual ~I_KWReporter() = default;
  virtual void SetTag(uint32_t tag) = 0;
  virtual bool AcceptsLevel(int32_t level) const = 0;
  virtual bool AcceptsCategory(uint32_t category) const = 0;
  virtual void DumpTo(QIODevice* device) = 0;
  virtual QString GetFileName() const = 0;
  virtual void WriteLine(const QString& line) = 0;
};

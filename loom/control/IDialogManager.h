#pragma once
// Modal dialogs for other threads: shown on the GUI thread while the caller waits.
#include <QString>
#include <QVariantHash>

class DialogFlags;

class IDialogManager {
 public:
  // Blocks until the dialog ends; never on the GUI thread.
  virtual int DoModal(const DialogFlags& flags, const QVariantHash& data, QString windowIdentifier) = 0;
  virtual void Exit(const QString& windowIdentifier, int code) = 0;
  virtual ~IDialogManager() {}
};

// The flags of a modal request: flyer level (bits 0-3), fly-in (0x20),
// automatic close (0x40) and the form selector (top byte).
class DialogFlags {
 public:
  DialogFlags(int value = 0) : flags(value) {}  // NOLINT: a plain number is a set of flags
  DialogFlags(const DialogFlags&) = default;
  DialogFlags& operator=(const DialogFlags&) = default;
  virtual ~DialogFlags() {}
  int Value() const { return flags; }
  int FlyerLevel() const { return flags & 0x0F; }
  bool FliesIn() const { return flags & 0x20; }
  bool ClosesItself() const { return flags & 0x40; }
  int FormSelector() const { return (flags >> 24) & 0xFF; }

 private:
  int flags;
};

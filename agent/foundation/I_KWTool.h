#pragma once
// A cancellable worker of the transfer tools (CRC, zip, hash, encryption) that
// can report its progress to a command receiver.
class I_KWCommandReceive;

class I_KWTool {
 public:
  // Progress messages go to this receiver; null sends none. Not owned.
  virtual void SetReceiver(I_KWCommandReceive* receiver) = 0;
  // Asks the running work to stop at its next check; any thread may call it.
  virtual void Stop() = 0;
  virtual void ResetStop() = 0;
  virtual ~I_KWTool() = default;
};

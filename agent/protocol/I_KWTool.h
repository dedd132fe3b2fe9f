#pragma once
// Interface of the toolkit's cancellable workers (crypt tools, CRC tool, network).

class I_KWCommandReceive;

class I_KWTool {
 public:
  // Receiver of the worker's progress messages; null for none.
  virtual void SetReceiver(I_KWCommandReceive* receiver) = 0;
  // Asks the running work to stop; it stays asked until ResetStop.
  virtual void Stop() = 0;
  virtual void ResetStop() = 0;
  virtual ~I_KWTool() = default;
};

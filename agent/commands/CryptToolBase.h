#pragma once
// The receiver and the stop request that the two file crypt tools keep alike.
#include <QMutex>

#include "agent/foundation/I_KWTool.h"

class CryptToolBase : public I_KWTool {
 public:
  void SetReceiver(I_KWCommandReceive* receiver) override;
  void Stop() override;
  void ResetStop() override;
  bool IsStopped();

 protected:
  I_KWCommandReceive* Receiver() const { return m_receiver; }

 private:
  I_KWCommandReceive* m_receiver = nullptr;
  bool m_stop = false;
  QMutex m_stopMutex;
};

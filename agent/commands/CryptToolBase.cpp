/*
 * Stores the receiver and a mutex-guarded stop flag, which stays set until ResetStop, so that
 * another thread can stop a running tool.
 */
#include "agent/commands/CryptToolBase.h"

#include <QMutexLocker>

void CryptToolBase::SetReceiver(I_KWCommandReceive* receiver) { m_receiver = receiver; }

void CryptToolBase::Stop() {
  QMutexLocker lock(&m_stopMutex);
  m_stop = true;
}

void CryptToolBase::ResetStop() {
  QMutexLocker lock(&m_stopMutex);
  m_stop = false;
}

bool CryptToolBase::IsStopped() {
  QMutexLocker lock(&m_stopMutex);
  return m_stop;
}

#pragma once

#include <QString>
#include <QVariant>

// Sends one message of the remote data-peer protocol to a client's channel.
class ISendIpcData {
 public:
  virtual ~ISendIpcData() {}
  virtual bool SendIpcData(const QString& clientChannel, const QString& handle,
                           const QString& action, const QVariant& parameters) = 0;
};

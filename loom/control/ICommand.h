#pragma once

#include <QString>
#include <QVariant>
#include <QVariantHash>

class RemoteDataPeer;

// One action of "OperateRemoteDataPeer": runs on the peer's data peer and gives
// the reply's "Return".
class ICommand {
 public:
  virtual ~ICommand() {}
  virtual QVariant Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                           const QString& sender) = 0;
};

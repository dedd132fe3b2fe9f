#pragma once
// The five actions of "OperateRemoteDataPeer". Stateless; the server owns one
// of each.
#include "loom/control/ICommand.h"
#include "loom/types/VariableIdentifier.h"

// "changeFlags": flag names joined by "|", blanks around a name ignored;
// "NotifySelf" and "IgnoreOwnership" set their flag, any other name nothing.
int ParseChangeFlags(const QString& text);

class GetValue : public ICommand {
 public:
  QVariant Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                   const QString& sender) override;
  // The same for the variable of the "identifier" parameter and "defaultValue".
  static QVariant Run(RemoteDataPeer* peer, const VariableIdentifier& identifier,
                      const QVariant& defaultValue);
};

class SetValue : public ICommand {
 public:
  QVariant Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                   const QString& sender) override;
};

class IncreaseValue : public ICommand {
 public:
  QVariant Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                   const QString& sender) override;
};

class Subscribe : public ICommand {
 public:
  QVariant Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                   const QString& sender) override;
};

class Unsubscribe : public ICommand {
 public:
  QVariant Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                   const QString& sender) override;
};

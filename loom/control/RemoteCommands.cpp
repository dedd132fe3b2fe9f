/*
 * Carries out a client's actions by picking the arguments out of the request's parameter table by
 * name and passing them on. Reading, setting and increasing go straight to the data peer, whereas
 * subscribing and unsubscribing go through the RemoteDataPeer, because it is the receiver of the
 * notifications. Whatever the call answers becomes the result of the request.
 */
#include "loom/control/RemoteCommands.h"

#include <QStringList>

#include "loom/control/RemoteDataPeer.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/IDataPeer.h"

namespace {

VariableIdentifier IdentifierOf(const QVariantHash& parameters) {
  return VariableIdentifier(parameters.value("identifier").toString());
}

int FlagsOf(const QVariantHash& parameters) {
  return ParseChangeFlags(parameters.value("changeFlags", "NoChangeValueFlags").toString());
}

}  // namespace

// Names are matched exactly, case included: "NotifySelf | IgnoreOwnership" gives both flags,
// "notifyself" none. An empty text splits into one empty name and leaves NoChangeValueFlags.
int ParseChangeFlags(const QString& text) {
  int flags = NoChangeValueFlags;
  // Or-ed, not added: a name given twice is still one flag.
  for (const QString& name : text.split('|')) {
    QString trimmed = name.trimmed();
    if (trimmed == "NotifySelf")
      flags |= NotifySelf;
    else if (trimmed == "IgnoreOwnership")
      flags |= IgnoreOwnership;
  }
  return flags;
}

QVariant GetValue::Execute(RemoteDataPeer* peer, const QVariantHash& parameters, const QString&) {
  return Run(peer, IdentifierOf(parameters), parameters.value("defaultValue"));
}

// Static and free of the parameter table, so the server can call it directly with an identifier it
// has kept from an earlier request.
QVariant GetValue::Run(RemoteDataPeer* peer, const VariableIdentifier& identifier,
                       const QVariant& defaultValue) {
  return peer->GetDataPeer()->GetValue(identifier, defaultValue);
}

QVariant SetValue::Execute(RemoteDataPeer* peer, const QVariantHash& parameters, const QString&) {
  return peer->GetDataPeer()->SetValue(IdentifierOf(parameters), parameters.value("value"),
                                       FlagsOf(parameters));
}

QVariant IncreaseValue::Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                                const QString&) {
  return peer->GetDataPeer()->IncreaseValue(IdentifierOf(parameters), FlagsOf(parameters));
}

QVariant Subscribe::Execute(RemoteDataPeer* peer, const QVariantHash& parameters, const QString&) {
  return peer->Subscribe(parameters.value("identifier").toString());
}

// A missing "identifier" reads as an empty text, which the peer takes as a wish to end all its
// subscriptions.
QVariant Unsubscribe::Execute(RemoteDataPeer* peer, const QVariantHash& parameters,
                              const QString&) {
  return peer->Unsubscribe(parameters.value("identifier").toString());
}

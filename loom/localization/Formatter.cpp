/*
 * Connects a formatter to the variable store: Provide registers the two-argument slot, which
 * passes the raw value on to the subclass's FormatString.
 */
#include "loom/localization/Formatter.h"

#include "loom/varbank/IDataPeer.h"

Formatter::Formatter(IDataPeer* p) : peer(p) {}

Formatter::~Formatter() = default;

bool Formatter::Provide(const VariableIdentifier& identifier) {
  provided = identifier;
  if (!peer || !peer->ProvideOnRequest(identifier, this, "1FormatString(QVariant,QVariant)", nullptr))
    return false;
  return peer->SetValue(identifier, QVariant(), NoChangeValueFlags);
}

void Formatter::StopProviding() {
  // An empty identifier means nothing is provided, which makes a second call harmless.
  if (provided.ToString().isEmpty()) return;
  disconnect();
  if (peer) peer->StopProviding(provided);
  provided = VariableIdentifier();
}

QVariant Formatter::FormatString(QVariant /*defaultValue*/, QVariant rawValue) {
  return QVariant(FormatString(rawValue));
}

#include "loom/localization/ComposedString.h"
#include "loom/localization/Formatter.h"

#include <QVariantMap>

#include "loom/varbank/IDataPeer.h"

ComposedString::ComposedString(const QString& t, const QList<StringData>& p, IDataPeer* aPeer,
                               const StringIdentifier& aTarget)
    : templateText(t), parts(p), peer(aPeer), target(aTarget) {
  for (const StringData& part : std::as_const(parts)) part.Subscribe(this, "1OnNotify()");
}

ComposedString::~ComposedString() {
  for (const StringData& part : std::as_const(parts)) part.Unsubscribe(this, "1OnNotify()");
}

QString ComposedString::Compose() const {
  QString result = templateText;
  for (const StringData& part : parts) result = part.ApplyTo(result);
  return result;
}

bool ComposedString::operator==(const ComposedString& other) const {
  return templateText == other.templateText && parts == other.parts && peer == other.peer &&
         target == other.target;
}

void ComposedString::OnNotify() {
  // The same change may still be on its way to a size formatter of this text
  // (new units), told after this one; composing once the notifications
  // already queued here have run uses what they bring.
  if (recomposePending) return;
  recomposePending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        recomposePending = false;
        if (target.GetType() == StringIdentifier::WholeString)
          UpdateString();
        else
          UpdateMapElement();
      },
      Qt::QueuedConnection);
}

// No NotifySelf: composed strings of the same peer that quote this one are
// told only by a load, never by each other, so two texts quoting each other
// cannot ping-pong.
void ComposedString::UpdateString() {
  if (peer) peer->SetValue(target.GetVariableIdentifier(), Compose(), NoChangeValueFlags);
}

void ComposedString::UpdateMapElement() {
  if (!peer) return;
  QMutexLocker lock(&mutex);
  QVariantMap map = peer->GetValue(target.GetVariableIdentifier(), QVariant()).toMap();
  map.insert(target.GetKey(), Compose());
  peer->SetValue(target.GetVariableIdentifier(), map, NoChangeValueFlags);
}

#pragma once
// The folders of the Outlook stand-in, their collections, the namespace and
// the application object.
#include "agent/mail/automation/StoreCommon.h"

namespace ax::store {

class Folder : public Dispatch {
 public:
  Folder(SessionPtr s, Dir dir) : m_s(std::move(s)), m_dir(std::move(dir)) {}
  QString TypeName() const override { return QStringLiteral("Folder"); }
  QString FaultName() const override { return FolderDisplayName(m_dir); }
  Answer Call(const QString& member, const QVariantList& args) override;
  const store::Dir& Dir() const { return m_dir; }

 private:
  bool IsStoreRoot() const;
  // Removes the folder when it holds no item and no folder (its ".folder"
  // aside): a folder made for a restore that failed goes again.
  bool Delete();
  // "\\Store\Inbox\Sub", from the shown names of the folders on the way.
  QString FolderPath() const;

  SessionPtr m_s;
  store::Dir m_dir;
};

// A new application object on the store at root, with its own session.
DispatchPtr MakeApplication(const QString& root);

}  // namespace ax::store

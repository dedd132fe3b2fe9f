#pragma once
// The Outlook Express and Windows Mail store: the root folder's name, the
// folder tree and a folder's messages as list files, one message copied out
// into a message file, and a message file put back into a folder. Each
// operation creates its own store object and releases it before it returns.
#include <QString>
#include <cstdint>

namespace ax::oe {
class IStoreNamespace;
}
class StringFile;

// Sets "Compact Check Count" to 1 in the Windows Mail and Outlook Express keys
// that exist, before every store access.
void SetCompactCheckCount();

bool GetOEFolderList(const QString& listPath);
bool GetOEFoldersTree(const QString& listPath);
// Lists the sub-folders of a folder depth first; nothing below the deleted
// items folder.
void AddOEFolder(ax::oe::IStoreNamespace* store, uint32_t parentId, StringFile* list);
bool GetOEMessageList(uint32_t folderId, const QString& listPath);
bool SaveOEMessage(uint32_t folderId, uint32_t messageId, const QString& messagePath);
// False when the message could not be stored; `why`, where given, then
// says so with the system's reason when the store's disk refused it.
bool RestoreOEMessage(const QString& messagePath, uint32_t folderId, QString* why = nullptr);

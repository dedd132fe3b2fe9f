#pragma once
// The messages of one Outlook mail folder: their list as a list file, one
// message saved as an RFC 822 file, and a message file restored into a folder.
// The folder object stays the caller's.
#include <QString>
#include <cstdint>

class AxObject;

bool GetOutlookMessagesList(AxObject* folder, const QString& listPath);
// `why`, when given, receives in words why the message was not saved where the
// logged line does not say it (an index outside the folder's messages).
bool SaveOutlookMessage(AxObject* folder, int32_t index, const QString& messagePath,
                        QString* why = nullptr);
// False when the message could not be stored; `why`, where given, then
// says so with the system's reason when the store's disk refused it.
bool RestoreOutlookMessage(AxObject* folder, const QString& messagePath, QString* why = nullptr);

// The path handed to the safe item for a message or contact file: the folder
// part in its short form, then the file name, as 8-bit text.
QByteArray SafeItemPath(const QString& path);

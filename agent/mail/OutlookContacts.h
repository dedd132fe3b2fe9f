#pragma once
// The contacts of the default Outlook contacts folder: their list as a list
// file, one contact saved into a contact file, new contacts from a contact XML
// document or a contact file, and the contacts cache that tells whether a
// contact was added or changed since it was made. Each operation opens the
// Outlook session and closes it again.
#include <QString>
#include <cstdint>

bool ListOutlookContacts(const QString& listPath);
// `why`, when given, receives in words why no contact was saved where the log
// has no line of its own for it (an index past the contacts' end).
bool SaveOutlookContact(uint32_t index, const QString& path, QString* why = nullptr);
// False when no contact was stored; `why`, where given, then says so with
// the system's reason when the store's disk refused it.
bool RestoreOutlookContactFromXML(const QString& path, QString* why = nullptr);
bool RestoreOutlookContactFromTNEF(const QString& path, QString* why = nullptr);
bool CheckOutlookContactTOC();
bool MakeOutlookContactTOC();
void ClearContactsCache();

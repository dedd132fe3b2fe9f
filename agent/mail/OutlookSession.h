#pragma once
// The process-wide Outlook session (one application object and its "MAPI"
// namespace), opened on demand and closed by the operations done with it, and
// the cancel flag that the backup client sets in the registry to stop a walk.
class AxObject;

bool OpenOutlookSession();
void CloseOutlookSession();
// The session's objects; null while the session is closed.
AxObject* OutlookSessionApplication();
AxObject* OutlookSessionNamespace();

// Whether the registry value "cancel" of the agent's key reads exactly "1";
// read afresh on every call.
bool IsCancelRequested();

// Whether the store refused one of its own files since the thread's store
// error was last cleared (a link, a FIFO, a device under a store file's
// name): then logged in words that name it, and the verb fails, since what
// it would give without that file would pass for the store's.
bool StoreRefused();

#include "agent/mail/RunCommandLineVerb.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/OutlookContacts.h"
#include "agent/mail/OutlookExpress.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxObject.h"

namespace {

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

bool IsValid(const AxObject* o) { return o && !o->isNull(); }

// The store ids of S, R and L: the decimal digits at the start of the text,
// leading blanks and a sign allowed; 0 without them.
uint32_t LeadingNumber(const char* text) {
  return static_cast<uint32_t>(std::strtoull(text, nullptr, 10));
}

// COM goes last: every Outlook object the verb used is released before it.
void ReleaseCom() {
  CloseOutlookSession();
  ax::CoUninitialize();
}

// What the message verbs OLM and OSM do with the folder of their path.
enum class FolderVerb { List, Save };

// OLM and OSM: their own Outlook objects, the folder path resolved from the
// inbox's parent. Returns the exit code when the verb ends early, otherwise
// sets the verb's result and returns 1.
int RunMessageVerb(FolderVerb verb, char** argv, bool& result) {
  auto* application = new AxObject(QStringLiteral("Outlook.Application"));
  if (!IsValid(application)) {
    KWLogError(QStringLiteral("KWMailAgent.exe -> can't instanciate Outlook.Application"));
    delete application;
    ReleaseCom();
    return -1;
  }
  AxObject* mapi = application->querySubObject("GetNameSpace(char*)", QStringLiteral("MAPI"));
  if (!IsValid(mapi)) {
    KWLogError(QStringLiteral("KWMailAgent.exe -> can't get MAPI NameSpace"));
    delete application;  // the namespace, if any, goes with it
    ReleaseCom();
    return -1;
  }
  AxObject* inbox = mapi->querySubObject("GetDefaultFolder(int)", 6);
  AxObject* root = IsValid(inbox) ? inbox->querySubObject("Parent") : nullptr;
  if (!IsValid(root)) {
    KWLogError(QStringLiteral("GetPersonalFoldersName() -> can't retrieve MAPI Folders"));
    delete mapi;
    delete application;
    ReleaseCom();
    return 0;
  }
  AxObject* folder = root;
  const QString path = QString::fromLatin1(argv[2]);
  if (!FolderToMAPIFolder(path, folder)) {
    result = false;
  } else if (verb == FolderVerb::List) {
    result = GetOutlookMessagesList(folder, QString::fromLatin1(argv[3]));
  } else {
    const auto index = static_cast<int32_t>(static_cast<uint32_t>(StringToInt64(QString::fromLatin1(argv[3]))));
    result = SaveOutlookMessage(folder, index, QString::fromLatin1(argv[4]));
  }
  // The folder lives in the inbox's tree, which goes with the namespace.
  delete folder;
  delete mapi;
  delete application;
  return 1;
}

}  // namespace

int RunCommandLineVerb(int argc, char** argv) {
  const QString verb = QString::fromLatin1(argv[1]);
  auto text = [argv](int i) { return QString::fromLatin1(argv[i]); };
  // A verb of a fixed count runs only with exactly that many arguments.
  auto is = [&](const char* name, int count) {
    return verb.compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && argc == count;
  };
  // The verbs without a fixed count need their arguments all the same: one
  // that is missing refuses the verb.
  auto isAny = [&](const char* name, int needed) {
    if (verb.compare(QLatin1String(name), Qt::CaseInsensitive) != 0) return false;
    if (argc >= needed) return true;
    KWLogError(QStringLiteral("KWMailAgent.exe > missing argument for ") + verb);
    return false;
  };
  // The message and contact verbs name their safe items from these, as the
  // resident agent does.
  ReadRedemptionNames();

  bool result = false;
  if (is("OFE", 3)) {
    result = OutlookFolderExists(text(2));
  } else if (is("OPFN", 3)) {
    result = GetPersonalFoldersName(text(2));
  } else if (is("ORUCX", 3)) {
    result = RestoreOutlookContactFromXML(text(2));
  } else if (is("ORUCT", 3)) {
    result = RestoreOutlookContactFromTNEF(text(2));
  } else if (is("OSUC", 4)) {
    result = SaveOutlookContact(text(2).toUInt(), text(3));
  } else if (is("OLC", 3)) {
    result = ListOutlookContacts(text(2));
  } else if (is("OCCC", 2)) {
    ClearContactsCache();
    result = true;
  } else if (is("OCC", 2)) {
    result = CheckOutlookContactTOC();
  } else if (is("OFL", 3)) {
    result = GetOutlookFoldersList(text(2));
  } else if (is("OLM", 4) || is("OSM", 5)) {
    const int code = RunMessageVerb(argc == 4 ? FolderVerb::List : FolderVerb::Save, argv, result);
    if (code != 1) return code;
  } else if (is("ORM", 4)) {
    AxObject* folder = CreateOutlookFolder(text(3));
    if (!IsValid(folder)) {
      ReleaseCom();
      KWLogError(QStringLiteral("KWMailAgent.exe > can't resolve/create destination folder"));
      return -1;
    }
    result = RestoreOutlookMessage(folder, text(2));
    delete folder;
  } else if (isAny("B", 3)) {
    result = GetOEFolderList(text(2));
  } else if (isAny("S", 5)) {
    result = SaveOEMessage(LeadingNumber(argv[2]), LeadingNumber(argv[3]), text(4));
  } else if (isAny("R", 4)) {
    result = RestoreOEMessage(text(3), LeadingNumber(argv[2]));
  } else if (isAny("L", 4)) {
    result = GetOEMessageList(LeadingNumber(argv[2]), text(3));
  } else if (is("LF", 3)) {
    result = GetOEFoldersTree(text(2));
  }

  ReleaseCom();
  LogInfo(QStringLiteral("KWMailAgent.exe > return ") + (result ? QStringLiteral("1") : QStringLiteral("-1")));
  return result ? 1 : -1;
}

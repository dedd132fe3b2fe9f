#include "agent/mail/RunCommandLineVerb.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWText.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutputCheck.h"
#include "agent/mail/OutlookContacts.h"
#include "agent/mail/OutlookExpress.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "platform/StandardOutput.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreFiles.h"
#include "agent/records/CustoSettings.h"
#include "agent/records/StringFile.h"
#include "platform/Utf.h"

namespace {

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

bool IsValid(const AxObject* o) { return o && !o->isNull(); }

// A caller's argument as the log shows names: its exact bytes, control and
// formatting characters escaped, bytes that are no UTF-8 as escapes.
QString ShownArgument(const char* bytes) { return QString::fromStdString(plat::Printable(bytes)); }

// A caller's argument in a line on standard error: its text, or where its
// bytes are no UTF-8, as the log shows it (ShownArgument), so that a byte
// the text cannot hold is seen as it is and never as U+FFFD.
QString CallerText(const char* bytes) {
  return plat::InvalidUtf8At(bytes) == std::string_view::npos ? QString::fromLocal8Bit(bytes) : ShownArgument(bytes);
}

// The last part of a caller's path: the name of the file itself.
QByteArray LeafOf(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The store ids of S, R and L: the decimal digits at the start of the text,
// leading blanks and a sign allowed. A text without them names no folder or
// message: it is refused rather than read as 0, which is the store's root.
bool LeadingNumber(const char* text, uint32_t& value) {
  char* end = nullptr;
  value = static_cast<uint32_t>(std::strtoull(text, &end, 10));
  return end != text;
}

// A person who started the program by hand learns on standard error what it
// expected; the scrambled log is no place to find that. The names in it are
// the caller's, whatever bytes they hold: a control character in one is
// shown escaped, so it can neither split the line nor drive the terminal.
void Expected(const QString& text) {
  std::fprintf(stderr, "KWMailAgent: %s\n", mailverbs::Shown(text).toLocal8Bit().constData());
  std::fflush(stderr);
}

// The verbs with the arguments they take, for those messages.
struct VerbUse {
  const char* name;
  int count;  // the argument count, the program path and the verb included
  const char* arguments;
  int output;  // the position of the file the verb writes, 0 for none
  bool list;   // whether that file is a list, with its ".idx" beside it
};
constexpr VerbUse kVerbs[] = {
    {"OFE", 3, "folder path", 0, false},
    {"OPFN", 3, "result file", 2, false},
    {"ORUCX", 3, "contact file", 0, false},
    {"ORUCT", 3, "contact file", 0, false},
    {"OSUC", 4, "contact index, contact file", 3, false},
    {"OLC", 3, "list file", 2, true},
    {"OCCC", 2, "", 0, false},
    {"OCC", 2, "", 0, false},
    {"OFL", 3, "list file", 2, true},
    {"OLM", 4, "folder path, list file", 3, true},
    {"OSM", 5, "folder path, message index, message file", 4, false},
    {"ORM", 4, "message file, folder path", 0, false},
    {"B", 3, "list file", 2, true},
    {"S", 5, "folder id, message id, message file", 4, false},
    {"R", 4, "folder id, message file", 0, false},
    {"L", 4, "folder id, list file", 3, true},
    {"LF", 3, "list file", 2, true},
};

const VerbUse* FindVerb(const QString& verb) {
  for (const VerbUse& use : kVerbs)
    if (verb.compare(QLatin1String(use.name), Qt::CaseInsensitive) == 0) return &use;
  return nullptr;
}

// The file a verb writes: a folder that is not there refuses the verb.
class OutputFiles {
 public:
  OutputFiles(const VerbUse* use, int argc, char** argv) {
    if (!use || use->output == 0 || use->output >= argc) return;
    m_path = QByteArray(argv[use->output]);
    m_active = true;
  }
  // The folder the file goes into does not exist: the verb cannot deliver.
  // It is looked up by the caller's exact bytes.
  bool FolderMissing() const {
    if (!m_active) return false;
    if (m_path.isEmpty()) return true;
    const qsizetype slash = m_path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArrayLiteral(".") : m_path.left(slash + 1);
    struct stat st {};
    return ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode);
  }
  QString Path() const { return CallerText(m_path.constData()); }
  // The path as the log shows it, from its exact bytes.
  QString Shown() const { return ShownArgument(m_path.constData()); }
  // The file's own name is no UTF-8: the operations name their files with
  // texts, which cannot hold such a name; another file would be written.
  bool NameNotText() const {
    return m_active && plat::InvalidUtf8At(LeafOf(m_path).toStdString()) != std::string::npos;
  }

 private:
  QByteArray m_path;
  bool m_active = false;
};

// The position of the file a verb reads, 0 for none.
int InputPosition(const VerbUse* use) {
  if (!use) return 0;
  const QLatin1String name(use->name);
  if (name == QLatin1String("ORUCX") || name == QLatin1String("ORUCT") || name == QLatin1String("ORM")) return 2;
  if (name == QLatin1String("R")) return 3;
  return 0;
}

// The agent's log file, which holds the reasons of a failure; it is scrambled.
QString LogFile() {
  I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetLogDir() + QStringLiteral("KWMailAgent.log") : QString();
}

// The error lines logged while a verb runs, passed on to the log as ever:
// the first one is the operation's own word on why it failed, which a person
// who ran the verb by hand reads on standard error.
class ErrorWatch {
 public:
  ErrorWatch() : m_state(std::make_shared<State>()), m_previous(KWGetLogSink()) {
    KWSetLogSink([state = m_state, previous = m_previous](int level, uint32_t category,
                                                          uint32_t tag, const QString& text) {
      static const QString kMark = QStringLiteral("   -Error-");
      if (level == 1 && category == 2048 && text.startsWith(kMark)) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->first.isEmpty()) state->first = text.mid(kMark.size()).trimmed();
      }
      if (previous) previous(level, category, tag, text);
    });
  }
  ~ErrorWatch() { KWSetLogSink(m_previous); }
  ErrorWatch(const ErrorWatch&) = delete;
  ErrorWatch& operator=(const ErrorWatch&) = delete;

  QString First() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->first;
  }

 private:
  struct State {
    std::mutex mutex;
    QString first;
  };
  std::shared_ptr<State> m_state;
  KWLogSink m_previous;
};

// A line the operation logged, as a person reads it: without the name of
// the function that logged it, and with the store's calls that failed said
// in words. A line that still names internals gives no reason.
QString InPersonsWords(QString text, const QString& output) {
  static const QRegularExpression kCaller(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*(\\(\\))?\\s*(->|>)\\s*"));
  text.remove(kCaller);
  static const struct {
    const char* call;
    const char* words;
  } kCalls[] = {
      {" m_pStoreNamespace->Initialize FAILED", ": the store could not be opened"},
      {" m_pStoreNamespace->OpenFolder FAILED", ": no such folder"},
      {" m_pStoreFolder->OpenMessage FAILED", ": no such message"},
      {" pTextStream->Read FAILED", ": the message could not be read"},
  };
  for (const auto& call : kCalls) text.replace(QLatin1String(call.call), QLatin1String(call.words));
  // A list entry the system would not take: the caller's list and the
  // system's reason, in place of the entry and the error number.
  static const QRegularExpression kListWrite(
      QStringLiteral("^Erreur StringFile\\.Add\\(.*\\) \\((?:index write|write|flush) (\\d+) / \\d+\\)$"),
      QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch entry = kListWrite.match(text);
  if (entry.hasMatch() && !output.isEmpty())
    return QStringLiteral("cannot write %1: %2").arg(output, mailverbs::InWords(entry.captured(1).toInt()));
  // The output file the operation could not make or write is the caller's.
  if (text.contains(QLatin1String("output file")) || text.contains(QLatin1String("destination file")))
    return output.isEmpty() ? QStringLiteral("the file could not be written")
                            : QStringLiteral("cannot write %1").arg(output);
  static const QRegularExpression kInternal(QStringLiteral("::|->|\\(\\)|\\bthis [0-9]"));
  return text.contains(kInternal) ? QString() : text;
}

// The Redemption entries of CoreConf.ini that the message and contact verbs
// name their safe items from, those missing or empty; empty when all are set.
QString MissingRedemptionEntries() {
  I_KWAppCenter* centre = GetAppCenter();
  CustoSettings* custo = centre ? centre->GetCustoFile() : nullptr;
  QStringList missing;
  for (const char* key : {KWBuild::Is32Bit() ? "REDEMPTION_32_DLL" : "REDEMPTION_64_DLL", "REDEMPTION_CLASSPREFIX"})
    if (!custo || custo->GetString(QLatin1String(key)).isEmpty()) missing << QLatin1String(key);
  if (missing.isEmpty()) return QString();
  const QString file = centre ? centre->GetInstallDir() + QStringLiteral("CoreConf.ini") : QStringLiteral("CoreConf.ini");
  return QStringLiteral("the Redemption safe item cannot be named: %1 has no %2 entry (an empty entry counts as none)")
      .arg(file, missing.join(QStringLiteral(" entry and no ")));
}

// What a person who ran a verb by hand reads when it failed: no mail store to
// work on, else the reason the operation gave (its logged error, or the
// folder it did not find) unless its output could not be written, which
// `output` then says, what it left under its output's name, and where the
// rest is. A list is written anew in place, so a failed one is left as the
// operation stopped (it reads "never finished"); any other output is written
// whole or not at all, so a file under its name stays as it was.
void ExplainFailure(const QString& verb, const QString& output, const QString& reason, const QString& left,
                    bool inPlace) {
  const bool outlookVerb = verb.startsWith(QLatin1Char('O'), Qt::CaseInsensitive);
  const QString root = outlookVerb ? ax::MailStoreRoot() : ax::OEStoreRoot();
  QString why;
  if (root.isEmpty() || !QFileInfo(root).isDir())
    why = QStringLiteral("no %1 mail store is registered (HKEY_CURRENT_USER\\Software\\Norvane\\MailStore, value \"%2\", names no folder)")
              .arg(outlookVerb ? QStringLiteral("Outlook") : QStringLiteral("Outlook Express"),
                   outlookVerb ? QStringLiteral("Root") : QStringLiteral("OERoot"));
  else if (!output.isEmpty())
    why = output;
  else if (!reason.isEmpty())
    why = reason;
  else
    why = QStringLiteral("the operation failed");
  const QString log = LogFile();
  Expected(QStringLiteral("%1 failed: %2; %3%4")
               .arg(verb.toUpper(), why,
                    left.isEmpty() ? QStringLiteral("nothing was written")
                    : inPlace      ? left + QStringLiteral(" is left as the operation stopped")
                                   : left + QStringLiteral(" stays as it was"),
                    log.isEmpty() ? QString() : QStringLiteral("; details in the scrambled log ") + log));
}

// Says what a verb that did not run expected: its arguments, or the verbs.
void ExplainRefusal(const QString& verb, int argc) {
  for (const VerbUse& use : kVerbs) {
    if (verb.compare(QLatin1String(use.name), Qt::CaseInsensitive) != 0) continue;
    const int wanted = use.count - 2;
    const QString what = wanted == 0 ? QStringLiteral("no argument")
                                     : QStringLiteral("%1 argument%2 (%3)")
                                           .arg(wanted)
                                           .arg(wanted == 1 ? "" : "s")
                                           .arg(QLatin1String(use.arguments));
    Expected(QStringLiteral("%1 expects %2, %3 given").arg(QLatin1String(use.name), what).arg(argc - 2));
    return;
  }
  QStringList names;
  for (const VerbUse& use : kVerbs) names << QLatin1String(use.name);
  Expected(QStringLiteral("unknown verb \"%1\"; expected WAIT_FOR_COMMAND or one of %2 with its arguments")
               .arg(verb, names.join(QLatin1Char(' '))));
}

// COM goes last: every Outlook object the verb used is released before it.
void ReleaseCom() {
  CloseOutlookSession();
  ax::CoUninitialize();
}

// What the message verbs OLM and OSM do with the folder of their path.
enum class FolderVerb { List, Save };

// The reason of a verb whose folder path leads nowhere.
QString FolderNotFound(const QString& path) {
  return QStringLiteral("the folder \"%1\" was not found").arg(path);
}

// OLM and OSM: their own Outlook objects, the folder path resolved from the
// inbox's parent. Returns the exit code when the verb ends early, otherwise
// sets the verb's result and returns 1; `missing` names a folder not found,
// `why` what the save said of its failure.
int RunMessageVerb(FolderVerb verb, char** argv, bool& result, QString& missing, QString& why) {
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
    // A folder or file of the store that could not be read on the way (the
    // Inbox's own ".folder" among them) is the reason a person reads first.
    StoreRefused();
    KWLogError(QStringLiteral("GetPersonalFoldersName() -> can't retrieve MAPI Folders"));
    delete mapi;
    delete application;
    ReleaseCom();
    return 0;
  }
  AxObject* folder = root;
  const QString path = QString::fromLocal8Bit(argv[2]);
  // The path is followed by the names of the folders on the way: one whose
  // name or listing could not be read is why the folder was not found.
  ax::ClearStoreError();
  if (!FolderToMAPIFolder(path, folder)) {
    result = false;
    StoreRefused();
    missing = FolderNotFound(CallerText(argv[2]));
  } else if (verb == FolderVerb::List) {
    result = GetOutlookMessagesList(folder, QString::fromLocal8Bit(argv[3]));
  } else {
    const auto index = static_cast<int32_t>(static_cast<uint32_t>(StringToInt64(QString::fromLocal8Bit(argv[3]))));
    result = SaveOutlookMessage(folder, index, QString::fromLocal8Bit(argv[4]), &why);
  }
  // The folder lives in the inbox's tree, which goes with the namespace.
  delete folder;
  delete mapi;
  delete application;
  return 1;
}

// Whether the text is a decimal number, signed or not.
bool IsNumber(const QString& text) {
  bool number = false;
  text.toLongLong(&number);
  if (!number) text.toULongLong(&number);
  return number;
}

// An index argument that names no item, with what the user gave.
QString IndexNotValid(const char* what, const QString& given) {
  return IsNumber(given) ? QStringLiteral("the %1 index \"%2\" is not valid: %1s are numbered from 1").arg(QLatin1String(what), given)
                         : QStringLiteral("the %1 index \"%2\" is not a number").arg(QLatin1String(what), given);
}

// Reads the store ids at the given positions; one that is no number refuses
// the verb with a line that names it.
bool Ids(char** argv, std::initializer_list<int> positions, std::initializer_list<uint32_t*> values) {
  auto value = values.begin();
  for (int i : positions) {
    if (!LeadingNumber(argv[i], **value++)) {
      KWLogError(QStringLiteral("KWMailAgent.exe > not a store id : ") + ShownArgument(argv[i]));
      Expected(QStringLiteral("a store id is a number, not \"%1\"").arg(CallerText(argv[i])));
      return false;
    }
  }
  return true;
}

}  // namespace

void PrintVerbUsage() {
  plat::output::Write("usage: KWMailAgent WAIT_FOR_COMMAND   (resident: linked to the backup client over its pipe)\n"
                      "       KWMailAgent VERB ARGUMENTS...   (one verb, ends with 1 on success, -1 on failure)\n"
                      "verbs:\n");
  for (const VerbUse& use : kVerbs)
    plat::output::Printf("  %-6s %s\n", use.name, use.count == 2 ? "(no argument)" : use.arguments);
  plat::output::Write(
      "The configuration is CoreConf.ini beside the program; the mail stores are named in the registry.\n");
  plat::output::Flush();
}

namespace {

int RunVerb(int argc, char** argv) {
  // Arguments are texts of the locale's encoding, as the system hands them over:
  // a path keeps its exact name whatever characters it holds.
  const QString verb = QString::fromLocal8Bit(argv[1]);
  auto text = [argv](int i) { return QString::fromLocal8Bit(argv[i]); };
  bool matched = true;
  // A verb of a fixed count runs only with exactly that many arguments.
  auto is = [&](const char* name, int count) {
    return verb.compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && argc == count;
  };
  // The verbs without a fixed count need their arguments all the same: one
  // that is missing refuses the verb.
  auto isAny = [&](const char* name, int needed) {
    if (verb.compare(QLatin1String(name), Qt::CaseInsensitive) != 0) return false;
    if (argc >= needed) return true;
    KWLogError(QStringLiteral("KWMailAgent.exe > missing argument for ") + ShownArgument(argv[1]));
    return false;
  };
  // The file the verb writes, when it will run: a folder that is not there
  // refuses the verb before anything is made, and a failure takes back what
  // the verb made.
  const VerbUse* use = FindVerb(verb);
  const bool anyCount = use && std::strchr("BSRL", use->name[0]) && use->name[1] == '\0';
  const bool runs = use && (anyCount ? argc >= use->count : argc == use->count);
  const OutputFiles output(runs ? use : nullptr, argc, argv);
  if (output.FolderMissing() && output.Path().isEmpty()) {
    KWLogError(QStringLiteral("KWMailAgent.exe > no name for the file of ") + verb);
    Expected(QStringLiteral("%1 refused: the name of its file is empty; nothing was run").arg(verb.toUpper()));
    ReleaseCom();
    LogInfo(QStringLiteral("KWMailAgent.exe > return -1"));
    return -1;
  }
  if (output.FolderMissing()) {
    KWLogError(QStringLiteral("KWMailAgent.exe > no folder for ") + output.Shown());
    Expected(QStringLiteral("%1 refused: the folder of %2 does not exist; nothing was run")
                 .arg(verb.toUpper(), output.Path()));
    ReleaseCom();
    LogInfo(QStringLiteral("KWMailAgent.exe > return -1"));
    return -1;
  }
  // A name that is no UTF-8 is refused before anything is made: the file
  // written would be another one, under the name with U+FFFD in its place.
  if (output.NameNotText()) {
    KWLogError(QStringLiteral("KWMailAgent.exe > name not UTF-8 : ") + output.Shown());
    Expected(QStringLiteral("%1 refused: the name %2 is not UTF-8 text, and the agent writes files only under "
                            "names of UTF-8 text (give the file such a name); nothing was run")
                 .arg(verb.toUpper(), output.Path()));
    ReleaseCom();
    LogInfo(QStringLiteral("KWMailAgent.exe > return -1"));
    return -1;
  }
  // From here the operation's own errors are the reason of a failure; a
  // folder path that leads nowhere is one where no error names it.
  const ErrorWatch errors;
  QString missing;
  // An operation's own word on why, where it gives one, says it best.
  QString why;
  // The paths of the verb's output and input as its caller gave them.
  QString outputPath, inputPath;
  QByteArray inputBytes;
  auto reason = [&] {
    if (!why.isEmpty()) return why;
    const QString logged = InPersonsWords(errors.First(), outputPath);
    return logged.isEmpty() ? missing : logged;
  };
  // The files the verb takes from its caller are walked by the rule for a
  // caller's path, and the operation gets paths that reach only what was
  // checked: it writes in the caller's own folder, where its steps find,
  // keep, empty or remove what they say.
  std::optional<mailverbs::CallerOutput> written;
  std::optional<mailverbs::CallerInput> read;
  // The process's arguments are its own again once the verb is over.
  struct Restore {
    char** argv;
    std::vector<char*> saved;
    ~Restore() { std::copy(saved.begin(), saved.end(), argv); }
  } restore{argv, std::vector<char*>(argv, argv + argc)};
  if (runs && use->output != 0 && use->output < argc) {
    outputPath = CallerText(argv[use->output]);
    written.emplace(QByteArray(argv[use->output]), use->list);
    argv[use->output] = const_cast<char*>(written->WorkPath().constData());
  }
  // A person at the verb learns, once, what it waits for when another
  // process of the same user (or root) holds its list for a while.
  struct QuietWaits {
    ~QuietWaits() { StringFile::SetWaitNotice(nullptr); }
  } quietWaits;
  if (written && use->list)
    StringFile::SetWaitNotice([verb, outputPath](const QString&) {
      Expected(QStringLiteral("%1 waits for %2: another process of this user or root holds it (it waits up to %3 s)")
                   .arg(verb.toUpper(), outputPath)
                   .arg(StringFile::WaitBoundSeconds()));
    });
  if (runs && InputPosition(use) != 0 && InputPosition(use) < argc) {
    inputPath = CallerText(argv[InputPosition(use)]);
    inputBytes = QByteArray(argv[InputPosition(use)]);
    read.emplace(inputBytes);
    argv[InputPosition(use)] = const_cast<char*>(read->WorkPath().constData());
  }
  // The message and contact verbs name their safe items from these, as the
  // resident agent does.
  ReadRedemptionNames();

  // The early returns of the Outlook verbs say why as well.
  // A failed verb's output may stand under its name, as its operation left it.
  // A refused file fails the verb before its operation touches anything.
  const bool refused = (written && written->Refused()) || (read && read->Refused());
  // Only a file is left: what else stands under the name was there before,
  // as is a list that could not be opened.
  auto left = [&] {
    return written && !refused && written->Exists() && mailverbs::NotAFile(written->WorkPath(), outputPath, false).isEmpty() &&
                   !(use->list && mailverbs::ListNotOpened(written->WorkPath()))
               ? outputPath
               : QString();
  };
  // Why the output could not be written, when something stood in its way.
  auto outputWhy = [&] {
    return written && !refused
               ? mailverbs::WhyNotWritten(written->WorkPath(), outputPath, use->list, written->FolderFound())
               : QString();
  };
  // Why the file the verb reads could not be read, in words, naming it. It
  // is looked at by the caller's exact bytes.
  auto inputWhy = [&] {
    if (!read || refused) return QString();
    struct stat file {};
    QString words;
    if (::stat(inputBytes.constData(), &file) != 0)
      words = QStringLiteral("no such file or folder");
    else if (S_ISDIR(file.st_mode))
      words = QStringLiteral("it is a folder");
    else if (!S_ISREG(file.st_mode))
      words = QStringLiteral("it is not a regular file");
    else if (::access(inputBytes.constData(), R_OK) != 0)
      words = QStringLiteral("permission denied");
    return words.isEmpty() ? QString() : QStringLiteral("cannot read %1: %2").arg(inputPath, words);
  };
  const bool inPlace = use && use->list;
  auto endEarly = [&](int code) {
    ExplainFailure(verb, outputWhy(), reason(), left(), inPlace);
    return code;
  };
  bool explained = false;  // a refused store id has said why already

  if (refused) missing = written && written->Refused() ? written->RefusedWhy() : read->RefusedWhy();
  // A name (or a list's index) that holds no file (a FIFO, a folder, a
  // device) takes no output: the verb fails before its operation opens,
  // removes or counts as written anything there.
  const QString notAFile = written && !refused
                               ? mailverbs::NotAFile(written->WorkPath(), outputPath, use->list)
                               : QString();
  if (!notAFile.isEmpty())
    KWLogError(QStringLiteral("KWMailAgent.exe > not a regular file : ") +
               mailverbs::Shown(notAFile));
  bool result = false;
  // Only what this verb's operation refused is its reason.
  ax::ClearStoreError();
  if (refused || !notAFile.isEmpty()) {
  } else if (is("OFE", 3)) {
    result = OutlookFolderExists(text(2));
    if (!result) missing = FolderNotFound(CallerText(argv[2]));
  } else if (is("OPFN", 3)) {
    result = GetPersonalFoldersName(text(2));
  } else if (is("ORUCX", 3)) {
    result = RestoreOutlookContactFromXML(text(2), &why);
  } else if (is("ORUCT", 3)) {
    result = RestoreOutlookContactFromTNEF(text(2), &why);
  } else if (is("OSUC", 4)) {
    bool number = false;
    const uint32_t index = text(2).toUInt(&number);
    result = SaveOutlookContact(index, text(3), &why);
    // The index the operation speaks of is the one the user gave.
    if (!result && !why.isEmpty() && !number) why = IndexNotValid("contact", CallerText(argv[2]));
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
    const int code =
        RunMessageVerb(argc == 4 ? FolderVerb::List : FolderVerb::Save, argv, result, missing, why);
    if (code != 1) return endEarly(code);
    if (argc == 5 && !result && !why.isEmpty() && !IsNumber(text(3)))
      why = IndexNotValid("message", CallerText(argv[3]));
  } else if (is("ORM", 4)) {
    AxObject* folder = CreateOutlookFolder(text(3));
    if (!IsValid(folder)) {
      ReleaseCom();
      KWLogError(QStringLiteral("KWMailAgent.exe > can't resolve/create destination folder"));
      // A folder or file of the store it could not read on the way says why.
      const QString refusal = ax::store::LastStoreRefusal();
      why = QStringLiteral("the folder \"%1\" could not be found or made%2")
                .arg(CallerText(argv[3]), refusal.isEmpty() ? QString() : QStringLiteral(": ") + refusal);
      return endEarly(-1);
    }
    result = RestoreOutlookMessage(folder, text(2), &why);
    delete folder;
  } else if (isAny("B", 3)) {
    result = GetOEFolderList(text(2));
  } else if (isAny("S", 5)) {
    uint32_t folder = 0, message = 0;
    explained = !Ids(argv, {2, 3}, {&folder, &message});
    if (!explained) result = SaveOEMessage(folder, message, text(4));
  } else if (isAny("R", 4)) {
    uint32_t folder = 0;
    explained = !Ids(argv, {2}, {&folder});
    if (!explained) result = RestoreOEMessage(text(3), folder, &why);
  } else if (isAny("L", 4)) {
    uint32_t folder = 0;
    explained = !Ids(argv, {2}, {&folder});
    if (!explained) result = GetOEMessageList(folder, text(3));
  } else if (is("LF", 3)) {
    result = GetOEFoldersTree(text(2));
  } else {
    matched = false;
  }
  // A verb that did not run, or that had an argument missing, says why.
  if (!matched) ExplainRefusal(CallerText(argv[1]), argc);
  if (matched && !result && !explained) {
    // A safe item that could not be made for want of its configuration says
    // which entries are missing, and where they were looked for.
    const QString unnamed = MissingRedemptionEntries();
    if (why.isEmpty() && !unnamed.isEmpty() &&
        errors.First().contains(QLatin1String("Redemption"), Qt::CaseInsensitive))
      why = unnamed;
    // A file the verb reads is named with what kept it from being read, or
    // beside the reason its operation gave for it.
    if (why.isEmpty()) why = inputWhy();
    // A file of the store it refused is the reason, not the file it reads.
    if (why.isEmpty() && read && !refused && ax::store::LastStoreRefusal().isEmpty()) {
      const QString given = reason();
      if (!given.contains(inputPath))
        why = QStringLiteral("%1: %2").arg(
            inputPath, given.isEmpty() ? QStringLiteral("the operation failed") : given);
    }
    ExplainFailure(verb, outputWhy(), reason(), left(), inPlace);
  }

  ReleaseCom();
  LogInfo(QStringLiteral("KWMailAgent.exe > return ") + (result ? QStringLiteral("1") : QStringLiteral("-1")));
  return result ? 1 : -1;
}

}  // namespace

int RunCommandLineVerb(int argc, char** argv) {
  try {
    return RunVerb(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory refused ends the verb in words with its failure code, never
    // with an abort: what it wrote is a list left as it stopped, or a file
    // written whole or not at all.
    KWLogError(QStringLiteral("KWMailAgent.exe > out of memory"));
    Expected(QStringLiteral("%1 failed: out of memory").arg(QString::fromLocal8Bit(argv[1]).toUpper()));
    ReleaseCom();
    return -1;
  }
}

// The mail store as someone may leave it on disk: a tree of folders (names of
// any bytes, ".folder" files of any content) walked into the folder list, and
// a folder path from outside looked up in it.
//
// The walk always completes, and the list it writes reads back as written and
// is a tree: each entry ("number|name|parent", the name escaped as lists
// escape it) has a number past 1 and names as parent 0 (the top) or an
// earlier entry with a smaller number.
//
// Input: the first line is the path looked up; every further line is a folder
// "a/b/c" below the store root, optionally followed by "|" and the bytes of
// its ".folder" file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>
#include <string>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/KWList.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/MailStoreClasses.h"
#include "agent/records/StringFile.h"
#include "fuzz/FuzzSupport.h"

namespace {
struct Setup {
  QString root;
  QString list;
  Setup() {
    nvfuzz::EnsureQtApp();
    const QString base = QString::fromStdString(nvfuzz::ScratchDir());
    QDir().mkpath(base + "/install");
    QFile conf(base + "/install/CoreConf.ini");
    if (conf.open(QIODevice::WriteOnly))
      conf.write(R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                     {"name":"CLIENT_NAME","value":"Hoardline","description":""}])");
    conf.close();
    BootstrapAppCenter(11, 0, base + "/install/");
    root = base + "/mailstore";
    list = base + "/folders";
    QDir().mkpath(root);
    ax::InstallOutlook(root);
    ax::CoInitialize();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static Setup* setup = new Setup;
  QDir(setup->root).removeRecursively();
  QDir().mkpath(setup->root);

  const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
  int folders = 0;
  for (qsizetype i = 1; i < lines.size() && folders < 64; ++i) {
    const qsizetype bar = lines[i].indexOf('|');
    const QByteArray path = bar < 0 ? lines[i] : lines[i].left(bar);
    // Only names that stay below the root: no empty, "." or ".." component.
    std::string at = setup->root.toStdString();
    bool inside = !path.isEmpty();
    for (const QByteArray& part : path.split('/')) {
      if (part.isEmpty() || part == "." || part == ".." || part.size() > 200 || part.contains('\0')) inside = false;
      at += "/" + part.toStdString();
    }
    if (!inside || !QDir().mkpath(QString::fromStdString(at))) continue;
    ++folders;
    if (bar >= 0) nvfuzz::WriteBytes(at + "/.folder", reinterpret_cast<const uint8_t*>(lines[i].constData() + bar + 1),
                                     static_cast<size_t>(lines[i].size() - bar - 1));
  }
  NVFUZZ_CHECK(GetOutlookFoldersList(setup->list));
  {
    StringFile list(setup->list, false, false, true);
    QSet<int> seen;
    for (uint32_t i = 0; i < list.Count(); ++i) {
      // Every entry reads back as the three fields it was written with,
      // whatever bytes the folder's name holds.
      const QStringList fields = SplitList(list.Get(i), '|');
      NVFUZZ_CHECK(fields.size() == 3);
      bool numbered = false;
      const int number = fields[0].toInt(&numbered);
      NVFUZZ_CHECK(numbered && number > 1);
      seen.insert(number);
      bool parented = false;
      const int parent = fields[2].toInt(&parented);
      NVFUZZ_CHECK(parented && (parent == 0 || (parent < number && seen.contains(parent))));
    }
  }
  const QString lookup = NormalizeOutlookPath(QString::fromUtf8(lines.value(0)));
  (void)OutlookFolderExists(lookup);
  (void)GetPersonalFoldersName(setup->list);
  CloseOutlookSession();
  return 0;
}

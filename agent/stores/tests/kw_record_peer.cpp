// A second process on a record file, for the sharing and kill tests.
//   kw_record_peer add PATH PREFIX N      adds N file records PREFIX0.. (sorted)
//   kw_record_peer registry N OUT          registers N configurations, ids to OUT
//   kw_record_peer kill PATH OP K          runs OP (add, delete, takefirst, getn,
//                                          compact) and dies at the Kth write,
//                                          fsync or rename; exits 0 when the
//                                          operation ends before that.
// Its usage is printed with --help; help it cannot write is said, with why,
// and ends it with 2, as a file it cannot write does.
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <memory>

#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/stores/C_KWDataInfoFile.h"
#include "agent/stores/C_KWMetaVaultInfo.h"
#include "platform/FileSystem.h"
#include "platform/StandardOutput.h"
#include "platform/Utf.h"

namespace {

class DyingFileSystem : public plat::PosixFileSystem {
 public:
  explicit DyingFileSystem(int at) : at_(at) {}
  ssize_t Write(int fd, const void* data, size_t size) override {
    Step();
    return PosixFileSystem::Write(fd, data, size);
  }
  int Fsync(int fd) override {
    Step();
    return PosixFileSystem::Fsync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Step();
    return PosixFileSystem::Rename(from, to);
  }

 private:
  void Step() {
    if (++calls_ == at_) ::raise(SIGKILL);
  }
  int at_;
  int calls_ = 0;
};

std::unique_ptr<C_KWDataFileInfo> File(const QString& id) {
  auto record = std::make_unique<C_KWDataFileInfo>();
  record->SetFullPath("/d/" + id);
  record->SetSize(10);
  return record;
}

constexpr char kUsage[] =
    "usage: kw_record_peer add PATH PREFIX N | registry N OUT | kill PATH add|delete|takefirst|getn|compact K\n";

// A person trying it by hand reads what it takes; the code stays 2.
int Refuse() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Run(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 2 && args.at(1) == QLatin1String("--help")) {
    plat::output::Write(kUsage);
    return 0;
  }
  if (args.size() < 4) return Refuse();
  const QString verb = args.at(1);
  if (verb == "add" && args.size() >= 5) {
    C_KWDataInfoFile file(args.at(2));
    const int n = args.at(4).toInt();
    for (int i = 0; i < n; ++i) file.Add(File(args.at(3) + QString::number(i)).get());
    return 0;
  }
  if (verb == "registry") {
    C_KWMetaVaultInfo registry;
    QFile out(args.at(3));
    if (!out.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "kw_record_peer: cannot write %s\n",
                   plat::Printable(args.at(3).toLocal8Bit().toStdString()).c_str());
      return 2;
    }
    QTextStream stream(&out);
    for (int i = 0; i < args.at(2).toInt(); ++i) {
      C_KWVaultLocalConfig config("/peer" + QString::number(QCoreApplication::applicationPid()) +
                                  "/" + QString::number(i) + "/");
      stream << registry.GetVaultID(&config) << '\n';
    }
    return 0;
  }
  if (verb == "kill" && args.size() >= 5) {
    if (!QStringList{"add", "delete", "takefirst", "getn", "compact"}.contains(args.at(3))) return Refuse();
    C_KWDataInfoFile file(args.at(2));
    DyingFileSystem dying(args.at(4).toInt());
    plat::SetFileSystem(&dying);
    const QString op = args.at(3);
    if (op == "add") {
      file.Add(File("bz").get());
    } else if (op == "delete") {
      file.Delete(File("c").get());
    } else if (op == "takefirst") {
      delete file.TakeFirst();
    } else if (op == "getn") {
      for (I_KWDataInfo* record : file.GetAll(3, false)) delete record;
    } else if (op == "compact") {
      file.Compact();
    }
    plat::SetFileSystem(nullptr);
    return 0;
  }
  return Refuse();
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("kw_record_peer", Run(argc, argv), 2); }

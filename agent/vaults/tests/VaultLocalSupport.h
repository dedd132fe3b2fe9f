#pragma once
// Shared by the local vault's tests: a vault on a fresh folder, records, file
// facts, and a snapshot of a tree to show that an operation touched nothing.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <cstdlib>
#include <memory>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "platform/FileAttributes.h"
#include "test/support/TestSupport.h"

namespace vltest {

// The backup rules leave the temporary folder out: the tests' trees, below
// PLAT_ROOT in /tmp, must not lie in it.
inline void MoveTempFolder() {
  const std::string temp = nvtest::PlatRoot() + "/Temp";
  QDir().mkpath(QString::fromStdString(temp));
  ::setenv("TMPDIR", temp.c_str(), 1);
}

inline QString NewDir(const char* hint = "v") {
  MoveTempFolder();
  return QString::fromStdString(nvtest::MakeTempDir(hint)) + "/";
}

inline std::unique_ptr<C_KWVaultLocal> VaultOn(const QString& root) {
  auto vault = std::make_unique<C_KWVaultLocal>();
  C_KWVaultLocalConfig config(root);
  vault->Init(&config);
  return vault;
}

inline void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.left(path.lastIndexOf('/')));
  nvtest::WriteFile(path.toStdString(), bytes.toStdString());
}

inline QByteArray Read(const QString& path) {
  return QByteArray::fromStdString(nvtest::ReadFile(path.toStdString()));
}

inline void SetAttributes(const QString& path, uint32_t bits) {
  plat::FileAttributes::Set(QFile::encodeName(path).toStdString(), bits);
}

inline uint32_t Attributes(const QString& path) {
  uint32_t a = 0;
  plat::FileAttributes::Get(QFile::encodeName(path).toStdString(), a);
  return a;
}

inline std::unique_ptr<C_KWDataFileInfo> FileRecord(const QString& vaultPath, int32_t vault = 5) {
  return std::make_unique<C_KWDataFileInfo>(vaultPath, vault, QStringLiteral("-"));
}
inline std::unique_ptr<C_KWDataFolderInfo> FolderRecord(const QString& vaultPath, int32_t vault = 5) {
  return std::make_unique<C_KWDataFolderInfo>(vaultPath, vault, QStringLiteral("-"));
}

// Every path below a folder with its content (folders as "<dir>").
inline QMap<QString, QByteArray> Snapshot(const QString& folder) {
  QMap<QString, QByteArray> out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out[path] = QFileInfo(path).isDir() ? QByteArray("<dir>") : Read(path);
  }
  return out;
}

// Boots an agent centre (log, settings, command switch) from the local test
// installation, which leaves big files out of listings.
inline C_KWAppCenter* BootCentre() {
  const QString install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
  QDir().mkpath(install);
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/local/CoreConf.ini", install + "CoreConf.ini");
  nvtest::WriteFile((install + "options.txt").toStdString(), "LogLevel=5\n");
  BootstrapAppCenter(11, 7, install);
  return TheAppCenter();
}

}  // namespace vltest

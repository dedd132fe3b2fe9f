/*
 * Rebuilds the style sheets in one pass: sheet files are selected per family and joined to text,
 * constants are filled in, and the result goes to shared variables and a dump file.
 * UpdateConfiguration drives this, and BuildStyleSheets has to run before ApplyStyleConstants,
 * which walks the sheets it leaves behind. The hashes sheetFiles, sheets and published carry one
 * rebuild's data between the steps and are replaced by the next.
 */
#include "loom/localization/CustomizationLoader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QVariantHash>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "loom/control/IPlugIn.h"
#include "loom/localization/ConfigurationHelper.h"
#include "loom/localization/StyleConstants.h"
#include "loom/varbank/IDataPeer.h"
#include "platform/Folders.h"
#include "platform/WholeFile.h"

namespace {

constexpr int kCommonFamily = 100;

QString CommonAppDataFolder() {
  std::string path;
  plat::Folders::ShellFolderPath(int(plat::ShellFolder::CommonAppData), path);
  return QString::fromStdString(path);
}

}  // namespace

CustomizationLoader::CustomizationLoader(IPlugInManager* m, QObject* parent)
    : QObject(parent),
      manager(m),
      peer(m ? m->CreateDataPeer() : nullptr),
      updatedId("updated", "Localization\\MetaData\\Customization"),
      dumpDirectory(CommonAppDataFolder() + "/Norvane/Temp/LOOM/StyleSheets") {
  // The leading 1 is what Qt's SLOT() macro puts before a slot signature. The text must match the
  // slot's declaration, and the compiler does not notice when a rename breaks it.
  configurationHelper = std::make_unique<ConfigurationHelper>(peer, this, "1UpdateConfiguration()");
  QDir().mkpath(dumpDirectory);
}

CustomizationLoader::~CustomizationLoader() {
  // The helper was built with the peer, so it goes before the peer is handed back.
  configurationHelper.reset();
  if (manager && peer) manager->DeleteDataPeer(peer);
}

void CustomizationLoader::UpdateConfiguration() {
  qDebug() << "CustomizationLoader::UpdateConfiguration";
  configurationHelper->UnsubscribeAll();
  sheetFiles = configurationHelper->SelectEntries(manager, "stylesheet", false);
  BuildStyleSheets();
  ApplyStyleConstants();
  // Exists only while someone watches it; otherwise the store refuses, as it should.
  if (peer) peer->IncreaseValue(updatedId, NoChangeValueFlags);
  qDebug() << "CustomizationLoader::UpdateConfiguration, done";
}

// Family 100 gets an entry even when it has no files. With files 100: [a], 7: [b] and 8: [], the
// result is a for 100 and a followed by b for 7, while 8 gets no sheet and is therefore passed
// over by ApplyStyleConstants too.
void CustomizationLoader::BuildStyleSheets() {
  auto concatenate = [](const QStringList& files) {
    QString sheet;
    for (const QString& file : files)
      sheet += "/* [file=" + file + "] */\n" + StyleConstants::LoadStyleSheet(file) + "\n";
    return sheet;
  };
  sheets.clear();
  const QString common = concatenate(sheetFiles.value(kCommonFamily));
  sheets.insert(kCommonFamily, common);
  for (auto it = sheetFiles.cbegin(); it != sheetFiles.cend(); ++it)
    if (it.key() != kCommonFamily && !it.value().isEmpty()) sheets.insert(it.key(), common + concatenate(it.value()));
}

void CustomizationLoader::ApplyStyleConstants() {
  QHash<int, QStringList> constantFiles = configurationHelper->SelectEntries(manager, "styleconstants", false);
  published.clear();
  StyleConstants common;
  for (const QString& file : constantFiles.value(kCommonFamily)) common.ExtractConstants(file);
  ProcessFamily(kCommonFamily, common);
  // The loop follows the sheets, so constant files of a family without a sheet are not read. Each
  // family starts from a copy of the common constants and reads its own files after them.
  for (auto it = sheets.cbegin(); it != sheets.cend(); ++it) {
    if (it.key() == kCommonFamily) continue;
    StyleConstants own(common);
    for (const QString& file : constantFiles.value(it.key())) own.ExtractConstants(file);
    ProcessFamily(it.key(), own);
  }
  PublishStyleSheets();
}

// Works on a copy, so sheets keeps the text with its placeholders. The check for unknown constants
// comes after the replacement, because what is still unresolved shows only then.
void CustomizationLoader::ProcessFamily(int family, const StyleConstants& constants) {
  QString sheet = sheets.value(family);
  constants.ReplaceConstants(&sheet);
  constants.ToSharedVariables(peer, family);
  constants.CheckForUnknownConstants(sheet, sheetFiles.value(family));
  PublishStyleSheet(sheet, family);
  // The key becomes text because a QVariantHash, the form in which the whole set is published, has
  // string keys.
  published.insert(QString::number(family), sheet);
}

void CustomizationLoader::PublishStyleSheet(const QString& sheet, int family) {
  // The framework's own sheet sits one level deeper than the others'.
  QString package = family == kCommonFamily ? QString("Applications\\%1\\0\\Customization").arg(family)
                                            : QString("Applications\\%1\\Customization").arg(family);
  VariableIdentifier id("style_sheet", package);
  if (peer) {
    peer->TakeOwnership(id);
    peer->SetValue(id, sheet, NoChangeValueFlags);
  }
  DumpStyleSheet(sheet, family);
}

// Runs once after the last family, so the combined variable is written with the complete set.
void CustomizationLoader::PublishStyleSheets() {
  VariableIdentifier id("stylesheets", "Customization");
  if (!peer) return;
  peer->TakeOwnership(id);
  peer->SetValue(id, QVariantHash(published), NoChangeValueFlags);
}

// A copy of the sheet for a person to read; a dump that cannot be written is
// only warned of, and the one written before stays whole.
void CustomizationLoader::DumpStyleSheet(const QString& sheet, int family) {
  const QString name = dumpDirectory + "/" + QString::number(family) + ".qss";
  // The three bytes in front are the UTF-8 byte order mark.
  const QByteArray bytes = "\xEF\xBB\xBF" + sheet.toUtf8();
  if (plat::WriteWholeFile(QFile::encodeName(name).toStdString(),
                           std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))))
    return;
  // Taken before the message is put together, since further calls may change errno.
  const QString why = QString::fromLocal8Bit(std::strerror(errno));
  qWarning().noquote() << "CustomizationLoader::DumpStyleSheet, failed to write to " + name + ": " + why;
}

/*
 * Turns plug-in entries into existing file paths and tracks the variables those paths depend on.
 * SelectEntries filters the entries through ValueMatchesWithList, sorts them and sends each path
 * through ExpandVariables, which keeps one StringData for each distinct group in braces.
 * SubscribeAll and UnsubscribeAll walk these records, so paths have to be expanded before the
 * subscription.
 */
#include "loom/localization/ConfigurationHelper.h"

#include <QDebug>
#include <QFileInfo>
#include <QMultiMap>
#include <QRegularExpression>

#include "loom/control/IPlugIn.h"
#include "loom/localization/OsInfo.h"
#include "loom/localization/StringData.h"
#include "loom/varbank/IDataPeer.h"

// Letters of any script pass, and so does an empty text: "de-DE" is plain, "../x" fails at its
// first dot.
bool IsPlainName(const QString& text) {
  for (QChar c : text)
    if (!c.isLetterOrNumber() && c != '_' && c != '-') return false;
  return true;
}

ConfigurationHelper::ConfigurationHelper(IDataPeer* p, QObject* r, const char* s)
    : peer(p), receiver(r), slot(s) {}

ConfigurationHelper::~ConfigurationHelper() { UnsubscribeAll(); }

void ConfigurationHelper::UnsubscribeAll() {
  // Unsubscribes while the records still exist, then frees them. A second call finds an empty list
  // and does nothing.
  for (const auto& data : variables) data->Unsubscribe(receiver, slot.constData());
  variables.clear();
}

void ConfigurationHelper::SubscribeAll() {
  for (const auto& data : variables) data->Subscribe(receiver, slot.constData());
}

bool ConfigurationHelper::ValueMatchesWithList(const QVariantHash& entry, const QString& listName,
                                               const QString& itemValue) {
  qDebug().noquote() << "ConfigurationHelper::ValueMatchesWithList entry="
                     << entry.value("").toString() << " listName=" << listName
                     << "itemValue=" << itemValue;
  // The Unicode option lets \w match letters outside ASCII. "de, en;-fr" splits into "de", "en"
  // and "-fr".
  static const QRegularExpression separators(R"([^_\-\w]+)", QRegularExpression::UseUnicodePropertiesOption);
  QStringList values = entry.value(listName).toString().split(separators, Qt::SkipEmptyParts);
  qDebug().noquote() << "ConfigurationHelper::ValueMatchesWithList values=" << values;
  // The order of the tests is the rule: no list accepts everything, and an exclusion beats an
  // inclusion. If neither names the item, a list of exclusions alone accepts it: "en" passes "-de
  // -fr" but not "de -fr".
  if (values.isEmpty()) return true;
  if (values.contains("-" + itemValue, Qt::CaseInsensitive)) return false;
  if (values.contains(itemValue, Qt::CaseInsensitive)) return true;
  for (const QString& value : values)
    if (!value.startsWith('-')) return false;
  return true;
}

QHash<int, QStringList> ConfigurationHelper::SelectEntries(IPlugInManager* manager, const QString& type,
                                                          bool append) {
  QHash<int, QStringList> result;
  QString language = peer ? peer->GetValue(VariableIdentifier("language_id", "Localization"), QVariant()).toString()
                          : QString();
  QString osName = OsInfo::Name();
  QMultiMap<int, QVariantHash> ordered;
  // Without a manager the map stays empty, so the loop below never reaches its calls on manager.
  if (manager) {
    for (const QVariantHash& entry : manager->GetEntries(type)) {
      if (ValueMatchesWithList(entry, "language", language) && ValueMatchesWithList(entry, "os_version", osName)) {
        int priority = entry.value("priority").toString().toInt();
        // The map iterates upwards, so the negated key puts the highest priority first: 10 and 5
        // are stored as -10 and -5. A missing or non-numeric priority counts as 0.
        ordered.insert(-priority, entry);
        qDebug().noquote() << "Inserted at priority:" << priority;
      } else {
        qDebug() << "No match";
      }
    }
  }
  // Equal keys come out most recent first.
  for (auto it = ordered.cbegin(); it != ordered.cend(); ++it) {
    const QVariantHash& entry = it.value();
    QString path = ExpandVariables(manager->ResolveEntryPath(entry));
    int family = entry.value("pointAppFamilyId").toInt();
    if (!QFileInfo::exists(path))
      path = ExpandVariables(manager->ResolvePath(entry, entry.value("fallback").toString()));
    QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
      if (append)
        result[family].append(path);
      else
        result[family].prepend(path);
    }
  }
  // Comes last because the loop fills the list of records, including those of entries whose file
  // was not found.
  SubscribeAll();
  return result;
}

QString ConfigurationHelper::ExpandVariables(const QString& text) {
  static const QRegularExpression group(R"(\{[^\}]*\})", QRegularExpression::CaseInsensitiveOption);
  QString result = text;
  qsizetype from = 0;
  for (;;) {
    // Searches the original text, so a group inside an inserted value is never expanded.
    QRegularExpressionMatch match = group.match(text, from);
    if (!match.hasMatch()) break;
    from = match.capturedStart(0) + 1;
    auto data = std::make_unique<StringData>(peer, match.captured(0));
    StringData* record = data.get();
    bool known = false;
    for (const auto& existing : variables)
      if (*existing == *data) {
        record = existing.get();
        known = true;
      }
    // The move hands over ownership only; record still points to the same object.
    if (!known) variables.push_back(std::move(data));
    QString value = record->GetValueText();
    if (value != record->GetText() && !IsPlainName(value)) {
      // A value such as "../x" or "/etc" must not steer the path: the group
      // stays, so the path names nothing and the entry falls to its fallback.
      qWarning().noquote() << "ConfigurationHelper::ExpandVariables, the value of " + record->GetText() +
                                  " is not a plain name and stays unexpanded: '" + value + "'";
      // The record is already kept, so the receiver is still subscribed to this variable.
      continue;
    }
    // Replaces every occurrence at once; a repeated group finds nothing left to replace.
    result.replace(record->GetText(), value, Qt::CaseSensitive);
  }
  return result;
}

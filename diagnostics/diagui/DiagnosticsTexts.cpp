#include "diagnostics/diagui/DiagnosticsTexts.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>

#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"

namespace diagui {
namespace {

struct Text {
  const char* name;
  const char* fallback;
};

const Text kTexts[] = {
    {"title", "Support Tool"},
    {"description_1", "This program gathers information about your system and its configuration."},
    {"description_2",
     "The information includes product details, operating system logs and system settings. Part "
     "of the information may be confidential"},
    {"description_3", "The information can be used for troubleshooting and solving problems."},
    {"description_4", "The gathered information is saved in a file, which is saved on your desktop."},
    {"description_5", "Gathering information may take several minutes."},
    {"progress", "The program is now gathering information. Please wait..."},
    {"finished",
     "The information has now been gathered and saved in a file (nvdiag.tar.gz). The file is "
     "located on your desktop."},
    {"ok", "&OK"},
    {"close", "&Close"},
    {"cancel", "&Cancel"},
};

// The longest text the dialog takes from the framework, in UTF-16 code units.
constexpr int kMaxText = 1536;

}  // namespace

bool DiagnosticsTexts::bind(int familyId) {
  familyId_ = familyId;
  bound_ = false;
  peer_ = nullptr;
  // Without the client library no call may reach it: the first call of an
  // unbound import would end the process.
  if (DelayLoadResolver::Bind(familyId,
                              reinterpret_cast<DelayLoadResolver::InitFunction>(&LoomApi_DelayLoadStub),
                              nullptr) != 0)
    return false;
  if (familyId == 300) LoomApi_SetIpcChannelId(300);
  if (familyId != 100) LoomApi_Initialize(familyId);
  // The second argument is ignored by the library; -1 is our own session.
  peer_ = LoomApi_CreateDataPeer(nullptr, familyId, -1);
  bound_ = peer_ != nullptr;
  return bound_;
}

QString DiagnosticsTexts::fallback(const char* name) {
  for (const Text& t : kTexts)
    if (std::strcmp(t.name, name) == 0) return QString::fromUtf8(t.fallback);
  return QString();
}

QString DiagnosticsTexts::variable(const char* name) {
  return QStringLiteral("@Localization\\Diagnostics:") + QString::fromUtf8(name);
}

QString DiagnosticsTexts::text(const char* name) const {
  QString value;
  if (bound_) {
    // The framework's answer, converted from UTF-8, replaces the fallback
    // when it is not empty.
    const QByteArray variableName = variable(name).toUtf8();
    const QByteArray defaultText = fallback(name).toUtf8();
    if (char* answer = LoomApi_GetValueString(peer_, variableName.constData(), defaultText.constData())) {
      value = QString::fromUtf8(answer).left(kMaxText);
      LoomApi_DeleteValueString(answer);
    }
  }
  return value.isEmpty() ? fallback(name) : value;
}

QString DiagnosticsTexts::introduction() const {
  QStringList parts;
  for (const char* name : {"description_1", "description_2", "description_3", "description_4",
                           "description_5"})
    parts << text(name);
  return parts.join(QStringLiteral("\n\n"));
}

int DiagnosticsTexts::readFamilyId(const QString& commandLine) {
  const QString key = QStringLiteral("/FAMILYID:");
  const int at = commandLine.indexOf(key, 0, Qt::CaseSensitive);
  if (at < 0) return 100;
  int end = commandLine.indexOf(QLatin1Char(' '), at + key.size());
  const QString digits = commandLine.mid(at + key.size(), end < 0 ? -1 : end - at - key.size());
  // Like atoi: leading blanks and a sign, digits up to the first other character.
  const std::string s = digits.toStdString();
  const long v = std::strtol(s.c_str(), nullptr, 10);
  const int family = static_cast<int>(v);
  return family == 0 ? 100 : family;
}

}  // namespace diagui

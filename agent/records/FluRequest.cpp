/*
 * Collects a command with its parameters and options, and writes them as one FLU text on demand.
 * GetFLUString() builds a new block on each call, so a request can be extended and written again.
 */
#include "agent/records/FluRequest.h"

#include "agent/foundation/KWList.h"
#include "agent/records/C_KWFLU.h"

namespace {

// The lists are flat, each name directly followed by its value, so the two appends belong
// together.
void AddPair(QStringList& list, const QString& name, const QString& value) {
  list.append(name);
  list.append(value);
}

}  // namespace

FluRequest::FluRequest() = default;
FluRequest::~FluRequest() = default;

void FluRequest::SetCommand(const QString& command) { m_command = command; }
void FluRequest::SetVersion(int version) { m_version = version; }

void FluRequest::AddParameter(const QString& name, const QString& value) {
  // An empty single value drops the name too, whereas the list overload adds its name even for an
  // empty list.
  if (!value.isEmpty()) AddPair(m_parameters, name, value);
}

void FluRequest::AddParameter(const QString& name, const QStringList& values) {
  AddPair(m_parameters, name, JoinList(values, ','));
}

void FluRequest::AddOption(const QString& name, const QString& value) {
  if (!value.isEmpty()) AddPair(m_options, name, value);
}

void FluRequest::AddOption(const QString& name, const QStringList& values) {
  AddPair(m_options, name, JoinList(values, ','));
}

QString FluRequest::GetFLUString() const {
  C_KWFLU flu;
  flu.SetVersion(8);
  flu.SetCommand(m_command);
  flu.AddValues(QStringLiteral("parameters"), m_parameters);
  // Options are left out when there are none; parameters are always added.
  if (!m_options.isEmpty()) flu.AddValues(QStringLiteral("options"), m_options);
  return flu.GetFLUString();
}

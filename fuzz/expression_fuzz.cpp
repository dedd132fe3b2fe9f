// A statement of the expression language, parsed and evaluated over a real
// data peer that holds a few variables of each shape. A read-only statement
// gives the same value each time it is read (its first reading and the later
// ones take different paths through the number optimizer), refuses every
// write, and leaves the variables as they were.
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "loom/declarations/Interpreter.h"
#include "loom/varbank/IDataPeerFactory.h"

using blueprinter::IExpression;
using blueprinter::Interpreter;
using blueprinter::IParsingResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // long enough for statements past any parser bound
  nvfuzz::EnsureQtApp();
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* peer = factory.CreateDataPeer();
  if (!peer) return 0;
  static const struct {
    const char* name;
    QVariant value;
  } kVariables[] = {
      {"@App:count", 4},
      {"@App:ratio", 2.5},
      {"@App:text", QStringLiteral("disk")},
      {"@App:list", QVariantList{10, 20}},
      {"@App:map", QVariantMap{{QStringLiteral("name"), QStringLiteral("disk")}}},
      {"@App:rows", QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("disk")}}}},
  };
  for (const auto& v : kVariables) {
    VariableIdentifier id{QString::fromLatin1(v.name)};
    peer->TakeOwnership(id);
    peer->SetValue(id, v.value);
  }
  {
    Interpreter interpreter(peer, nullptr, nullptr, nullptr);
    IParsingResult* result = nullptr;
    QString statement = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QVariant value = interpreter.Evaluate(statement, &result);
    delete result;
    result = nullptr;
    std::unique_ptr<IExpression> tree(interpreter.CreateStatement(statement, true, &result));
    delete result;
    if (tree) {
      NVFUZZ_CHECK(nvfuzz::SameValue(tree->Retrieve(), value));
      NVFUZZ_CHECK(nvfuzz::SameValue(tree->Retrieve(), value));
      NVFUZZ_CHECK(!tree->Assign(QVariant(1)));
    } else {
      NVFUZZ_CHECK(!value.isValid());
    }
  }
  for (const auto& v : kVariables) NVFUZZ_CHECK(nvfuzz::SameValue(peer->GetValue(VariableIdentifier{QString::fromLatin1(v.name)}), v.value));
  factory.DeleteDataPeer(peer);
  return 0;
}

// An expression of the second engine, parsed through its export and
// evaluated over a real data peer and a small object tree. Trees of the
// export are read-only: every write is refused and the variables and
// properties stay as they were; a tree gives the same value each time.
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QObject>

#include "fuzz/FuzzSupport.h"
#include "loom/evalon/Evalon.h"
#include "loom/varbank/IDataPeerFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // long enough for texts past any parser bound
  nvfuzz::EnsureQtApp();
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* peer = factory.CreateDataPeer();
  if (!peer) return 0;
  static const struct {
    const char* name;
    QVariant value;
  } kVariables[] = {
      {"@App:count", 4},
      {"@App:text", QStringLiteral("disk")},
      {"@App\\Sub:list", QVariantList{10, 20}},
      {"@App:map", QVariantMap{{QStringLiteral("name"), QStringLiteral("disk")}}},
  };
  for (const auto& v : kVariables) {
    VariableIdentifier id{QString::fromLatin1(v.name)};
    peer->Reference(id);
    peer->SetValue(id, v.value);
  }
  {
    QObject top;
    top.setObjectName(QStringLiteral("top"));
    auto* child = new QObject(&top);
    child->setObjectName(QStringLiteral("child"));
    child->setProperty("map", QVariantMap{{QStringLiteral("k"), 1}});
    Evalon::IParser* parser = Evalon::CreateExpressionParser(&top, child, peer, true);
    Evalon::IExpression* tree =
        parser->Parse(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (tree) {
      NVFUZZ_CHECK(tree->IsReadOnly());
      const QVariant value = tree->Evaluate();
      NVFUZZ_CHECK(!tree->Assign(QVariant(1)));
      NVFUZZ_CHECK(nvfuzz::SameValue(tree->Evaluate(), value));
      delete tree;
    }
    NVFUZZ_CHECK(nvfuzz::SameValue(child->property("map"), QVariantMap{{QStringLiteral("k"), 1}}));
    Evalon::DeleteExpressionParser(parser);
  }
  for (const auto& v : kVariables) NVFUZZ_CHECK(nvfuzz::SameValue(peer->GetValue(VariableIdentifier{QString::fromLatin1(v.name)}), v.value));
  factory.DeleteDataPeer(peer);
  return 0;
}

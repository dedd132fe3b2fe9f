// A request to the IPC server of remote data peers, as a client process could
// send it: the server's reader and its commands over a real data layer. The
// text "@PID" stands for this process's id, so that inputs can name handles
// the server accepts. Every reply must be one JSON object with "Return" first.
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "foundation/jsonette/Jsonette.h"
#include "fuzz/FuzzSupport.h"
#include "loom/control/OperateRequest.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/control/tests/helper/TestControlCore.h"
#include "loom/varbank/IDataPeer.h"

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

RemoteDataPeerServer& Server() {
  static TestControlCore core;
  static RemoteDataPeerServer* server = [] {
    IDataPeer* peer = core.CreateDataPeer();
    peer->Reference(VariableIdentifier("@F:x"));
    peer->SetValue(VariableIdentifier("@F:x"), 1);
    return new RemoteDataPeerServer(&core);
  }();
  return *server;
}

// The peers inputs made live on for later inputs to use, but only the last
// few: a run of millions of inputs would otherwise hold a peer (and its
// subscriptions) for every handle it ever named, each input slower than the
// one before and the process ever larger.
void KeepPeersBounded(const QByteArray& text, const QVariantMap& reply) {
  static std::deque<QString> made;
  constexpr size_t kKept = 64;
  if (reply.value("Return") != QVariant(true)) return;
  const QVariantMap request = Jsonette::JsonToQVariant(text).toMap();
  if (request.value("LoomApi") != QStringLiteral("CreateRemoteDataPeer")) return;
  made.push_back(request.value("Data").toMap().value("Handle").toString());
  while (made.size() > kKept) {
    QVariantHash data;
    data.insert("Handle", made.front());
    made.pop_front();
    (void)Server().DeleteRemoteDataPeer(data, QStringLiteral("fuzz"), ::getpid());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  nvfuzz::EnsureQtApp();
  qInstallMessageHandler(Quiet);
  QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  text.replace("@PID", QByteArray::number(::getpid()));
  // The short reader of the client library's form agrees with the general one.
  // One reader for every input, as the server keeps one: what it keeps of
  // earlier requests must never change what it reads.
  static OperateRequestReader reader;
  OperateRequest operate;
  if (reader.Read(text, operate)) {
    bool read = false;
    const QVariantMap request = Jsonette::JsonToQVariant(text, &read).toMap();
    const QVariantMap data = request.value("Data").toMap();
    if (!read || request.size() != 2 || request.value("LoomApi") != "OperateRemoteDataPeer" ||
        data.size() != 3 || data.value("Handle") != operate.handle ||
        data.value("Action") != operate.action ||
        data.value("Parameters").toHash() != operate.Parameters()) {
      std::fprintf(stderr, "the two readers disagree: %s\n", text.constData());
      std::abort();
    }
    const QVariantMap parameters = data.value("Parameters").toMap();
    // Null and empty texts compare equal, but a receiver may tell them apart.
    auto sameNull = [](const QVariant& read, const QVariant& own) {
      return read.typeId() != QMetaType::QString ||
             read.toString().isNull() == own.toString().isNull();
    };
    if (!sameNull(data.value("Handle"), operate.handle) ||
        !sameNull(data.value("Action"), operate.action)) {
      std::fprintf(stderr, "null and empty texts differ: %s\n", text.constData());
      std::abort();
    }
    for (const auto& member : operate.members)
      if (operate.Parameter(member.first) != parameters.value(member.first) ||
          !sameNull(parameters.value(member.first), operate.Parameter(member.first))) {
        std::fprintf(stderr, "a parameter reads otherwise: %s\n", text.constData());
        std::abort();
      }
  }
  // The value read's reader takes only what the short reader takes, and reads
  // the same from it.
  GetValueText get;
  if (ReadGetValueText(text, get)) {
    OperateRequest operate;
    const QString identifier = reader.Decode(get.identifier);
    const QString defaultValue = reader.Decode(get.defaultValue);
    if (!reader.Read(text, operate) || operate.action != QStringLiteral("GetValue") ||
        operate.handle != reader.Decode(get.handle) ||
        operate.handle.isNull() != reader.Decode(get.handle).isNull() ||
        operate.members.size() != 2 || operate.Parameter(u"identifier") != identifier ||
        operate.Parameter(u"identifier").toString().isNull() != identifier.isNull() ||
        operate.Parameter(u"defaultValue").typeId() != QMetaType::QString ||
        operate.Parameter(u"defaultValue") != defaultValue ||
        operate.Parameter(u"defaultValue").toString().isNull() != defaultValue.isNull()) {
      std::fprintf(stderr, "the value read's reader disagrees: %s\n", text.constData());
      std::abort();
    }
  }
  // The replies' short string writer agrees with the JSON writer.
  const QString asText = QString::fromUtf8(text);
  QByteArray written;
  AppendJsonString(written, asText);
  if (written != Jsonette::QVariantToJson(asText)) {
    std::fprintf(stderr, "the two writers disagree: %s\n", text.constData());
    std::abort();
  }
  QByteArray reply = Server().IpcDataHandler(text, QStringLiteral("fuzz"), ::getpid());
  bool ok = false;
  QVariant read = Jsonette::JsonToQVariant(reply, &ok);
  if (!ok || read.typeId() != QMetaType::QVariantMap || !reply.startsWith("{\"Return\": ")) {
    std::fprintf(stderr, "reply is not the protocol's: %s\n", reply.constData());
    std::abort();
  }
  KeepPeersBounded(text, read.toMap());
  return 0;
}

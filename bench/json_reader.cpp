// bench-libs: kw_records Jsonette Qt6::Core
// The agent's JSON reader (C_KWJsonObject::FromUtf8) on a document of about
// 20 MB against RapidJSON's DOM on the same bytes, every name and value of the
// document read on both sides (goal: at most 1.5 times RapidJSON's DOM), and
// Jsonette's JsonToQVariant against QJsonDocument::fromJson plus toVariant
// (goal: at most 1.0 times). Each round runs every benchmark once; the ratios
// printed are the medians of the rounds. NV_BENCH_JSON_ITEMS sets the number of
// records (default 100,000).
// The agent's reader makes the texts of a container's values only when they
// are first asked for, so reading alone does less than reading every value;
// that line is printed too, with no goal, beside QJsonDocument.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <QJsonDocument>
#include <QVariant>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/records/C_KWJsonObject.h"
#include "bench/Samples.h"
#include "foundation/jsonette/Jsonette.h"

namespace {

// An array of records as a service lists them: names, numbers, flags, a
// nested object and a short array each.
const QByteArray& Document() {
  static const QByteArray text = [] {
    const char* v = std::getenv("NV_BENCH_JSON_ITEMS");
    const int items = v ? std::atoi(v) : 100000;
    std::string out = "[";
    for (int i = 0; i < items; ++i) {
      if (i) out += ",\n";
      const std::string n = std::to_string(i);
      out += "{\"id\": " + n + ", \"name\": \"message " + n + " from the mailbox\", \"path\": \"/Mail/Inbox/" + n +
             ".eml\", \"size\": " + std::to_string(1000 + i * 7) + ", \"ratio\": " + std::to_string(i % 100) +
             ".25, \"read\": " + (i % 2 ? "true" : "false") +
             ", \"flags\": [\"seen\", \"answered\", " + n + "], \"owner\": {\"user\": \"user" +
             std::to_string(i % 50) + "\", \"quota\": 1048576, \"note\": null}}";
    }
    out += "]";
    return QByteArray::fromStdString(out);
  }();
  return text;
}

template <typename Work>
void Timed(benchmark::State& state, const char* name, Work work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) state.SkipWithError("the document did not read");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    nvbench::Record(name, s);
  }
  state.SetBytesProcessed(state.iterations() * Document().size());
}

void BM_AgentReader(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "agent", [&] {
    std::unique_ptr<C_KWJsonObject> value(C_KWJsonObject::FromUtf8(text.constData(), static_cast<int>(text.size())));
    return value->GetError() == 0 && value->Count() > 0;
  });
}

void BM_RapidJsonDom(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "rapidjson", [&] {
    rapidjson::Document document;
    document.Parse(text.constData(), static_cast<size_t>(text.size()));
    return !document.HasParseError() && document.Size() > 0;
  });
}

// Every member name and value, as a caller that reads them all sees them:
// through the calls that copy nothing, as the RapidJSON side reads its own.
size_t Visit(C_KWJsonObject& value) {
  size_t seen = 1;
  switch (value.GetType()) {
    case C_KWJsonObject::TypeString:
      return seen + static_cast<size_t>(value.GetStringPtr()->size());
    case C_KWJsonObject::TypeInt:
      return seen + static_cast<size_t>(value.GetInt() & 1);
    case C_KWJsonObject::TypeDouble:
      return seen + (value.GetDouble() > 1 ? 1 : 0);
    case C_KWJsonObject::TypeBool:
      return seen + (value.GetBool() ? 1 : 0);
    case C_KWJsonObject::TypeArray: {
      const int count = value.Count();
      for (int i = 0; i < count; ++i) seen += Visit(*value.At(i));
      return seen;
    }
    case C_KWJsonObject::TypeObject: {
      const QStringList names = value.Keys();
      for (const QString& name : names) seen += static_cast<size_t>(name.size()) + Visit(*value.Get(name));
      return seen;
    }
    default:
      return seen;
  }
}

size_t Visit(const rapidjson::Value& value) {
  size_t seen = 1;
  if (value.IsString()) return seen + value.GetStringLength();
  if (value.IsInt64()) return seen + static_cast<size_t>(value.GetInt64() & 1);
  if (value.IsDouble()) return seen + (value.GetDouble() > 1 ? 1 : 0);
  if (value.IsBool()) return seen + (value.GetBool() ? 1 : 0);
  if (value.IsArray()) {
    for (const rapidjson::Value& element : value.GetArray()) seen += Visit(element);
  } else if (value.IsObject()) {
    for (const auto& member : value.GetObject()) seen += member.name.GetStringLength() + Visit(member.value);
  }
  return seen;
}

void BM_AgentReaderVisited(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "agent visited", [&] {
    std::unique_ptr<C_KWJsonObject> value(C_KWJsonObject::FromUtf8(text.constData(), static_cast<int>(text.size())));
    return value->GetError() == 0 && Visit(*value) > 1;
  });
}

void BM_RapidJsonDomVisited(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "rapidjson visited", [&] {
    rapidjson::Document document;
    document.Parse(text.constData(), static_cast<size_t>(text.size()));
    return !document.HasParseError() && Visit(document) > 1;
  });
}

void BM_QJsonDocument(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "qjson", [&] {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError && document.isArray();
  });
}

void BM_Jsonette(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "jsonette", [&] {
    bool ok = false;
    const QVariant value = Jsonette::JsonToQVariant(text, &ok);
    return ok && value.isValid();
  });
}

void BM_QJsonDocumentToVariant(benchmark::State& state) {
  const QByteArray& text = Document();
  Timed(state, "qjson variant", [&] {
    QJsonParseError error{};
    const QVariant value = QJsonDocument::fromJson(text, &error).toVariant();
    return error.error == QJsonParseError::NoError && value.isValid();
  });
}

BENCHMARK(BM_RapidJsonDom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentReader)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocument)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QJsonDocumentToVariant)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jsonette)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDomVisited)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentReaderVisited)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("document: %.1f MB\n", static_cast<double>(Document().size()) / 1e6);
  nvbench::RunRounds();
  if (nvbench::Has("agent visited") && nvbench::Has("rapidjson visited"))
    std::printf("agent reader, every value read: %s RapidJSON's DOM, every value read (goal <= 1.5)\n",
                nvbench::Format(nvbench::RatioOf("agent visited", "rapidjson visited")).c_str());
  if (nvbench::Has("agent") && nvbench::Has("rapidjson"))
    std::printf("agent reader, read alone: %s RapidJSON's DOM, %s QJsonDocument (no goal)\n",
                nvbench::Format(nvbench::RatioOf("agent", "rapidjson")).c_str(),
                nvbench::Format(nvbench::RatioOf("agent", "qjson")).c_str());
  if (nvbench::Has("jsonette") && nvbench::Has("qjson variant"))
    std::printf("Jsonette: %s QJsonDocument + toVariant (goal <= 1.0), %s RapidJSON's DOM\n",
                nvbench::Format(nvbench::RatioOf("jsonette", "qjson variant")).c_str(),
                nvbench::Format(nvbench::RatioOf("jsonette", "rapidjson")).c_str());
  benchmark::Shutdown();
  return 0;
}

#pragma once
// A stand-in for the backup service's gateway: an HTTPS server on 127.0.0.1
// that answers the gate paths from fixtures chosen by the request's command,
// and records every request it gets (path, headers, the exact bytes of each
// form part in order, or of a body that is no form). An answer can be delayed, cut off after its
// headers, or carry any status and headers. Requests without a programmed
// answer can go to an in-memory file store (GatewayFileStore).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GatewayFileStore.h"
#include "HttpsTestServer.h"

namespace nvtest {

struct GatewayPart {
  std::string name;
  std::string filename;
  std::string content;
};

struct GatewayRequest {
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;  // a body that is no form
  std::vector<GatewayPart> parts;
  // The service command: "command=" of the "TORVEX" document, else the
  // "command" field, else the last name of the path ("ping.php").
  std::string command;
  // The content of the first part of that name; empty when there is none.
  std::string Field(const std::string& name) const;
  bool HasField(const std::string& name) const;
};

struct GatewayAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int delayMs = 0;
  // The headers announce the body, then the connection closes without it.
  bool drop = false;
  static GatewayAnswer Body(const std::string& body, int status = 200);
  // A fixture file: a status line ("HTTP/1.1 503 ..."), header lines, an empty
  // line and the body. A file without a status line is a body answered with 200.
  static GatewayAnswer FromFile(const std::string& path);
};

class GatewayDouble {
 public:
  GatewayDouble(const std::string& certFile, const std::string& keyFile);
  ~GatewayDouble();
  void Start();
  // "https://127.0.0.1:<port>/": the base of the gate URLs.
  std::string BaseUrl() const;
  int Port() const { return m_server.Port(); }
  HttpsTestServer& Server() { return m_server; }

  // Requests of the command take the answers in turn; the last one repeats.
  // A command without answers gets 404.
  void Answer(const std::string& command, std::vector<GatewayAnswer> answers);
  void Answer(const std::string& command, const GatewayAnswer& answer) {
    Answer(command, std::vector<GatewayAnswer>{answer});
  }
  // Every "<COMMAND>.reply" (or "<COMMAND>.<n>.reply", taken in the order of n)
  // in the folder.
  void LoadFixtures(const std::string& folder);

  // Forgets the programmed answers of the command.
  void ClearAnswer(const std::string& command);
  // The in-memory file store: from the first call on, it answers every
  // request of its commands that has no programmed answer.
  GatewayFileStore& Store();
  // Recorded parts and bodies keep at most this many bytes (the store still
  // gets them whole): a benchmark's large uploads need not be held twice.
  void SetRecordLimit(size_t bytes);

  std::vector<GatewayRequest> Requests() const;
  std::vector<GatewayRequest> Requests(const std::string& command) const;
  size_t Count(const std::string& command) const { return Requests(command).size(); }
  void ClearRequests();

 private:
  GatewayAnswer Next(const std::string& command);
  HttpsTestServer m_server;
  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<GatewayAnswer>> m_answers;
  std::map<std::string, size_t> m_taken;
  std::vector<GatewayRequest> m_requests;
  std::unique_ptr<GatewayFileStore> m_store;
  size_t m_recordLimit = static_cast<size_t>(-1);
};

}  // namespace nvtest

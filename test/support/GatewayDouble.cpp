/*
 * Answers HTTPS requests from a script or from an in-memory store, and keeps a record of them for
 * a test to read. One handler, registered in the constructor for POST and GET, reads the request,
 * derives its command, picks an answer, records the request and then sends the answer. Programmed
 * answers go first, then the store if it has been made, then a 404. The handler and the test's own
 * calls share the answers, their counters, the store pointer and the record under m_mutex, which
 * is not recursive and so must be free before Next() is called.
 */
#include "GatewayDouble.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nvtest {

namespace {

// Binary mode keeps "\r\n" as it stands in the file, which FromFile looks for. A file that cannot
// be opened reads as empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string CommandOf(const GatewayRequest& request) {
  const std::string document = request.Field("TORVEX");
  const size_t at = document.find("command=");
  // Takes the text between "command=" (8 characters) and the next '#': "command=LIST#a=1" gives
  // "LIST". With no '#' the length wraps to a huge value and substr stops at the end of the
  // document.
  if (at != std::string::npos) return document.substr(at + 8, document.find('#', at) - at - 8);
  const std::string field = request.Field("command");
  if (!field.empty()) return field;
  // A bare request (the ping) is known by its path's last name.
  return request.path.substr(request.path.rfind('/') + 1);
}

}  // namespace

std::string GatewayRequest::Field(const std::string& name) const {
  for (const GatewayPart& part : parts)
    if (part.name == name) return part.content;
  // A missing part and an empty one look the same here; HasField tells them apart.
  return std::string();
}

bool GatewayRequest::HasField(const std::string& name) const {
  return std::any_of(parts.begin(), parts.end(), [&](const GatewayPart& p) { return p.name == name; });
}

GatewayAnswer GatewayAnswer::Body(const std::string& body, int status) {
  GatewayAnswer answer;
  answer.body = body;
  answer.status = status;
  return answer;
}

GatewayAnswer GatewayAnswer::FromFile(const std::string& path) {
  const std::string text = ReadAll(path);
  GatewayAnswer answer;
  if (text.rfind("HTTP/", 0) != 0) {
    answer.body = text;
    return answer;
  }
  const size_t headEnd = text.find("\r\n\r\n") != std::string::npos ? text.find("\r\n\r\n") : text.find("\n\n");
  // Skips the separator that was found, 4 bytes for "\r\n\r\n" or 2 for "\n\n". With no empty line
  // the whole text is head and the body stays empty.
  const size_t bodyStart = headEnd == std::string::npos ? text.size()
                                                         : headEnd + (text.compare(headEnd, 4, "\r\n\r\n") == 0 ? 4 : 2);
  std::istringstream head(text.substr(0, headEnd == std::string::npos ? text.size() : headEnd));
  std::string line;
  bool first = true;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      // The three characters after the first space: "HTTP/1.1 503 Busy" gives 503. std::stoi
      // throws when they do not start with a number.
      answer.status = std::stoi(line.substr(line.find(' ') + 1, 3));
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    answer.headers.emplace_back(line.substr(0, colon), value);
  }
  answer.body = text.substr(bodyStart);
  return answer;
}

GatewayDouble::GatewayDouble(const std::string& certFile, const std::string& keyFile)
    : m_server(certFile, keyFile) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    GatewayRequest request;
    request.path = req.path;
    request.headers.insert(req.headers.begin(), req.headers.end());
    if (req.is_multipart_form_data()) {
      // The library parses a form itself: each part's bytes come as they were sent.
      reader(
          [&](const httplib::MultipartFormData& header) {
            // A part's header comes before its bytes, so the data callback can append each chunk
            // to the last part. Parts of the same name stay separate, in the order sent.
            request.parts.push_back({header.name, header.filename, std::string()});
            return true;
          },
          [&](const char* data, size_t length) {
            request.parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&](const char* data, size_t length) {
        request.body.append(data, length);
        return true;
      });
    }
    // Must come before the record limit is applied below, which could cut the document that names
    // the command.
    request.command = CommandOf(request);
    // The double answers a Range itself (the store's block requests); the
    // library must not cut the answer a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    GatewayAnswer answer;
    bool programmed = false;
    GatewayFileStore* store = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_answers.find(request.command);
      programmed = it != m_answers.end() && !it->second.empty();
      // The raw pointer stays good after the lock is released, since the store, once made, is not
      // replaced while the double lives.
      store = m_store.get();
    }
    if (programmed || !store || !store->Handle(request, answer)) answer = Next(request.command);
    {
      // Cutting waits until the store has handled the whole request. Recording comes before the
      // delay and the answer, so a client that has its answer will find its request in Requests().
      std::lock_guard<std::mutex> lock(m_mutex);
      if (request.body.size() > m_recordLimit) request.body.resize(m_recordLimit);
      for (GatewayPart& part : request.parts)
        if (part.content.size() > m_recordLimit) part.content.resize(m_recordLimit);
      m_requests.push_back(std::move(request));
    }
    if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.drop) {
      // The extra 100 keeps the announced length above zero even for an empty body; the provider
      // then fails at once, so the client waits for bytes that do not come.
      const size_t announced = answer.body.size() + 100;
      res.set_content_provider(announced, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(answer.body, "text/plain");
  };
  m_server.Server().Post(".*", handler);
  // This form of GET handler gets no content reader, so the shared handler is given one that
  // delivers nothing: body and parts stay empty.
  m_server.Server().Get(".*", [handler](const httplib::Request& req, httplib::Response& res) {
    handler(req, res, httplib::ContentReader([](httplib::ContentReceiver) { return true; },
                                             [](httplib::MultipartContentHeader, httplib::ContentReceiver) {
                                               return true;
                                             }));
  });
}

GatewayDouble::~GatewayDouble() = default;

void GatewayDouble::Start() { m_server.Start(); }

std::string GatewayDouble::BaseUrl() const { return m_server.Url("/"); }

// Replaces the command's earlier list and starts again at its first answer. An empty list counts
// as not programmed.
void GatewayDouble::Answer(const std::string& command, std::vector<GatewayAnswer> answers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers[command] = std::move(answers);
  m_taken[command] = 0;
}

void GatewayDouble::LoadFixtures(const std::string& folder) {
  // The inner map sorts by number, so 10 follows 2, whatever order the folder is listed in.
  std::map<std::string, std::map<int, GatewayAnswer>> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 7 || name.compare(name.size() - 6, 6, ".reply") != 0) continue;
    std::string stem = name.substr(0, name.size() - 6);
    int order = 0;
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) {
      // "LIST.2.reply" gives the command "LIST" and order 2; a name without a number has order 0.
      // What follows the last dot must be a number or std::stoi throws, so a command with a dot
      // needs one: "ping.php.0.reply".
      order = std::stoi(stem.substr(dot + 1));
      stem = stem.substr(0, dot);
    }
    found[stem][order] = GatewayAnswer::FromFile(entry.path().string());
  }
  for (auto& [command, answers] : found) {
    std::vector<GatewayAnswer> list;
    for (auto& [order, answer] : answers) list.push_back(answer);
    Answer(command, std::move(list));
  }
}

void GatewayDouble::ClearAnswer(const std::string& command) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answers.erase(command);
  m_taken.erase(command);
}

GatewayFileStore& GatewayDouble::Store() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_store) m_store = std::make_unique<GatewayFileStore>();
  return *m_store;
}

void GatewayDouble::SetRecordLimit(size_t bytes) {
  // Applies to requests recorded from now on, and to the body and each part separately, not to
  // their sum.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_recordLimit = bytes;
}

GatewayAnswer GatewayDouble::Next(const std::string& command) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_answers.find(command);
  if (it == m_answers.end() || it->second.empty()) return GatewayAnswer::Body("", 404);
  size_t& taken = m_taken[command];
  // With two answers, calls take index 0, 1, 1 and so on: the counter keeps growing while the
  // index stops at the last. The answer is copied out before the lock is released.
  const GatewayAnswer& answer = it->second[std::min(taken, it->second.size() - 1)];
  ++taken;
  return answer;
}

std::vector<GatewayRequest> GatewayDouble::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A copy, so the caller can walk it while the server goes on recording.
  return m_requests;
}

std::vector<GatewayRequest> GatewayDouble::Requests(const std::string& command) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<GatewayRequest> out;
  for (const GatewayRequest& r : m_requests)
    if (r.command == command) out.push_back(r);
  return out;
}

void GatewayDouble::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The answer counters stay as they are: the next request takes the next answer, not the first.
  m_requests.clear();
}

}  // namespace nvtest

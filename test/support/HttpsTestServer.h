#pragma once
// Servers on 127.0.0.1 for the transport tests: an HTTPS server whose CA is
// made at start, a raw socket server that answers with exact bytes (or drops
// the connection), and a small CONNECT proxy that checks its credentials.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace nvtest {

// A CA and certificates it signs, made with the openssl command in a folder.
class TestCa {
 public:
  explicit TestCa(const std::string& folder);
  // Writes <name>.pem and <name>.key for the given subjectAltName list
  // ("IP:127.0.0.1,DNS:localhost"); a negative lifetime gives an expired one.
  void Issue(const std::string& name, const std::string& altNames, int days = 2);
  std::string CaFile() const { return m_folder + "/ca.pem"; }
  std::string Cert(const std::string& name) const { return m_folder + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return m_folder + "/" + name + ".key"; }
  const std::string& Folder() const { return m_folder; }

 private:
  std::string m_folder;
};

class HttpsTestServer {
 public:
  // maxTls11: the server speaks nothing newer than TLS 1.1.
  HttpsTestServer(const std::string& certFile, const std::string& keyFile, bool maxTls11 = false);
  ~HttpsTestServer();
  httplib::SSLServer& Server() { return *m_server; }
  void Start();
  int Port() const { return m_port; }
  std::string Url(const std::string& path) const;

 private:
  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Answers each connection: the handler gets the request bytes (headers and a
// body of Content-Length) and writes what it likes on the socket, then the
// connection is closed.
class RawServer {
 public:
  using Handler = std::function<void(int socket, const std::string& request)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  int Port() const { return m_port; }
  std::string Url(const std::string& path) const;
  static void Send(int socket, const std::string& bytes);
  int Requests() const { return m_requests; }
  std::string LastRequest() const;

 private:
  void Run();
  Handler m_handler;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  mutable std::mutex* m_mutex;
  std::string m_last;
  std::thread m_thread;
};

// Accepts CONNECT with the expected "Proxy-Authorization" value (empty: any)
// and tunnels; anything else gets 407.
class ConnectProxy {
 public:
  explicit ConnectProxy(const std::string& expectedAuthorization);
  ~ConnectProxy();
  int Port() const { return m_port; }
  int Tunnels() const { return m_tunnels; }

 private:
  void Run();
  std::string m_expected;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_tunnels{0};
  std::vector<std::thread> m_workers;
  std::thread m_thread;
};

// Reads one request (headers and a Content-Length body) from a socket.
std::string ReadRequest(int socket);

}  // namespace nvtest

/*
 * Gives transport tests short-lived certificates, made by running the openssl command, and servers
 * on the loopback address with ports the system picks. The raw server and the proxy each accept on
 * a thread of their own through AcceptOrStop, which watches a stop flag so that the destructor can
 * join the thread, and both read requests with ReadRequest. The HTTPS server wraps httplib and has
 * a port only after Start. Certificates must be issued before a server is built from their files.
 */
#include "HttpsTestServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace nvtest {

namespace {

// The command's output is thrown away, so the exception names the command itself.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 64);
  // The address was bound with port 0, which lets the system choose a free one; getsockname reads
  // back which.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits for a connection or for the stop flag, checking it every 50 ms.
int AcceptOrStop(int listenFd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listenFd, POLLIN, 0};
    // Waiting in poll rather than in accept lets the loop see the flag with no client about. A
    // blocking accept would hold up the join in the destructors.
    if (poll(&p, 1, 50) > 0) return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

}  // namespace

// Collects data until the headers and the announced body are there. If the peer closes or the read
// fails first, it returns what has arrived, which may be partial or empty.
std::string ReadRequest(int socket) {
  std::string data;
  char buffer[16384];
  size_t bodyStart = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (bodyStart == std::string::npos) {
      bodyStart = data.find("\r\n\r\n");
      if (bodyStart != std::string::npos) {
        bodyStart += 4;
        // A lower-case copy of the headers alone is searched, so the field matches in any case and
        // text in the body cannot pass for it.
        std::string lower = data.substr(0, bodyStart);
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("content-length:");
        if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
      }
    }
    // With headers of 60 bytes and a Content-Length of 10, this returns once 70 bytes are in.
    // Without the field the length stays 0 and the headers are enough.
    if (bodyStart != std::string::npos && data.size() >= bodyStart + length) return data;
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return data;
    data.append(buffer, static_cast<size_t>(got));
  }
}

TestCa::TestCa(const std::string& folder) : m_folder(folder) {
  Run("mkdir -p '" + folder + "'");
  // The -nodes option leaves the key without a passphrase, so openssl does not stop to ask for
  // one.
  Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + folder + "/ca.key' -out '" + folder +
      "/ca.pem' -days 2 -subj /CN=TestCA");
}

void TestCa::Issue(const std::string& name, const std::string& altNames, int days) {
  const std::string base = m_folder + "/" + name;
  Run("openssl req -newkey rsa:2048 -nodes -keyout '" + base + ".key' -out '" + base +
      ".csr' -subj /CN=" + name);
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // openssl reads it.
  std::ofstream(base + ".ext") << "subjectAltName=" << altNames << "\n";
  if (days > 0) {
    Run("openssl x509 -req -in '" + base + ".csr' -CA '" + m_folder + "/ca.pem' -CAkey '" + m_folder +
        "/ca.key' -CAcreateserial -out '" + base + ".pem' -days " + std::to_string(days) + " -extfile '" +
        base + ".ext'");
  } else {
    // An expired certificate: valid for a day that has passed.
    Run("cd '" + m_folder + "' && mkdir -p db && touch db/index && echo 01 > db/serial && printf '"
        "[ca]\\ndefault_ca=c\\n[c]\\ndatabase=db/index\\nserial=db/serial\\nnew_certs_dir=db\\n"
        "default_md=sha256\\npolicy=p\\ncopy_extensions=copy\\n[p]\\ncommonName=supplied\\n' > ca.cnf && "
        "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in '" + base +
        ".csr' -out '" + base + ".pem' -startdate 20200101000000Z -enddate 20200102000000Z -extfile '" +
        base + ".ext'");
  }
}

HttpsTestServer::HttpsTestServer(const std::string& certFile, const std::string& keyFile, bool maxTls11) {
  if (maxTls11) {
    m_server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      // Recent OpenSSL refuses TLS 1.0 and 1.1 at higher security levels, so the version limits
      // below would not be enough alone.
      SSL_CTX_set_security_level(&ctx, 0);
      SSL_CTX_use_certificate_chain_file(&ctx, certFile.c_str());
      SSL_CTX_use_PrivateKey_file(&ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(&ctx, TLS1_1_VERSION);
      return true;
    });
  } else {
    m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  }
}

void HttpsTestServer::Start() {
  // Binding before the thread starts means the port is known, and the wait below returns only when
  // the server is running, so a test can connect right after Start.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::yield();
}

HttpsTestServer::~HttpsTestServer() {
  m_server->stop();
  // The thread is not joinable if Start was never called.
  if (m_thread.joinable()) m_thread.join();
}

std::string HttpsTestServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

RawServer::RawServer(Handler handler) : m_handler(std::move(handler)), m_mutex(new std::mutex) {
  // Sets m_port before the thread starts, so Port and Url are right as soon as the constructor
  // returns.
  m_listen = Listen(m_port);
  m_thread = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  // The flag ends the accept loop. The socket and the mutex are released after the join because
  // the thread uses both until then.
  m_stop = true;
  m_thread.join();
  close(m_listen);
  delete m_mutex;
}

std::string RawServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string RawServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(*m_mutex);
  return m_last;
}

void RawServer::Send(int socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

// Serves one connection at a time, so a slow handler delays the next client and the destructor.
void RawServer::Run() {
  for (;;) {
    const int fd = AcceptOrStop(m_listen, m_stop);
    if (fd < 0) return;
    const std::string request = ReadRequest(fd);
    {
      std::lock_guard<std::mutex> lock(*m_mutex);
      m_last = request;
    }
    // The request is stored and counted before the handler replies, so a test that has its answer
    // sees both.
    ++m_requests;
    m_handler(fd, request);
    // The connection is ended here, so a handler must not close the socket itself.
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

ConnectProxy::ConnectProxy(const std::string& expected) : m_expected(expected) {
  m_listen = Listen(m_port);
  m_thread = std::thread([this] { Run(); });
}

ConnectProxy::~ConnectProxy() {
  m_stop = true;
  // The accept thread is joined first because it adds to m_workers. The workers then finish, as
  // their tunnel loops watch the same flag.
  m_thread.join();
  for (std::thread& worker : m_workers) worker.join();
  close(m_listen);
}

void ConnectProxy::Run() {
  for (;;) {
    const int client = AcceptOrStop(m_listen, m_stop);
    if (client < 0) return;
    m_workers.emplace_back([this, client] {
      const std::string request = ReadRequest(client);
      const size_t space = request.find(' ');
      // "CONNECT host:443 HTTP/1.1" gives "host:443", the text between the first two spaces.
      const std::string target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      bool allowed = m_expected.empty() ||
                     request.find("Proxy-Authorization: " + m_expected + "\r\n") != std::string::npos;
      const int colon = static_cast<int>(target.rfind(':'));
      int upstream = -1;
      if (allowed && request.rfind("CONNECT ", 0) == 0) {
        upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The host in the target is ignored and just its port is used, so a made-up host name
        // still reaches a test server on this machine.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
        // A failed connection to the target is answered with the same 407 as wrong credentials.
        if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) allowed = false;
      }
      if (!allowed) {
        RawServer::Send(client, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                "realm=\"t\"\r\nContent-Length: 0\r\n\r\n");
      } else {
        // Counted before the 200 goes out, so a client that has its tunnel finds it in the count.
        ++m_tunnels;
        RawServer::Send(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        char buffer[65536];
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        for (bool open = true; open && !m_stop;) {
          // The timeout brings the loop back to its test of m_stop even when both sides are
          // silent.
          if (poll(p, 2, 50) <= 0) continue;
          for (int i = 0; i < 2 && open; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = recv(p[i].fd, buffer, sizeof buffer, 0);
            // Either side closing ends the tunnel for both.
            if (got <= 0) {
              open = false;
              break;
            }
            // 1 - i is the other end: bytes from the client (0) go to the upstream (1), and the
            // reverse.
            RawServer::Send(p[1 - i].fd, std::string(buffer, static_cast<size_t>(got)));
          }
        }
      }
      if (upstream >= 0) close(upstream);
      shutdown(client, SHUT_RDWR);
      close(client);
    });
  }
}

}  // namespace nvtest

#pragma once
// The backup service's file store, in memory, for the gateway double: folders
// and files with ids, stored bytes, versions and a trash. It answers the
// vault's file commands (form fields "command", "param<n>", "option<n>", a
// "file" part), its FLU command documents (field "TORVEX") and the ranged
// block requests of the download gate ("id=...&ticket=..." with a Range
// header). Paths are "/"-separated from the store's root "/".
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nvtest {

struct GatewayRequest;
struct GatewayAnswer;

class GatewayFileStore {
 public:
  struct Version {
    uint64_t id = 0;
    std::string bytes;
  };
  struct Node {
    uint64_t id = 0;
    uint64_t parent = 0;
    bool folder = false;
    bool trashed = false;
    std::string name;
    std::string date;
    std::string meta;
    std::string crypt = "NOT_CRYPTED";
    std::string sha1;  // as the upload named it
    std::vector<Version> versions;
  };

  GatewayFileStore();

  // Answers a request of the store's commands; false for any other.
  bool Handle(const GatewayRequest& request, GatewayAnswer& answer);

  // Set-up and inspection for the tests.
  uint64_t AddFolder(const std::string& path);
  uint64_t AddFile(const std::string& path, const std::string& bytes);
  uint64_t IdOf(const std::string& path) const;  // 0 when absent (or trashed)
  bool Exists(uint64_t id) const;
  bool IsTrashed(uint64_t id) const;
  Node Get(uint64_t id) const;
  void SetKey(const std::string& hex) { m_key = hex; }
  std::string Key() const { return m_key; }
  // The file key reply the store gives ("GETCRYPTKEY").
  static std::string Sha1Hex(const std::string& bytes);

 private:
  uint64_t Resolve(const std::string& path) const;
  uint64_t Child(uint64_t parent, const std::string& name) const;
  uint64_t MakeFolders(const std::string& path);
  std::string FileLine(const Node& node, const std::string& name) const;
  std::string FolderLine(const Node& node, const std::string& name) const;
  void ListInto(uint64_t folder, const std::string& prefix, unsigned depth, bool files, bool folders,
                std::string& out) const;
  std::string Put(uint64_t folder, const GatewayRequest& request, const std::string& name, bool& failed);
  uint64_t CopyNode(uint64_t id, uint64_t parent);
  uint64_t NewId() { return m_next++; }
  bool HandleForm(const GatewayRequest& request, GatewayAnswer& answer);
  bool HandleDocument(const std::string& text, GatewayAnswer& answer);

  mutable std::mutex m_mutex;
  std::map<uint64_t, Node> m_nodes;
  uint64_t m_next = 100;
  uint64_t m_versionNext = 1;
  std::string m_key = "0123456789ABCDEFFEDCBA9876543210";
};

}  // namespace nvtest

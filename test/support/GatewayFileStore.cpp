/*
 * Keeps a tree of folders and files in one map from id to node, where a node names its parent by
 * id, and answers requests against it. Handle takes the lock once and picks the path: block
 * downloads are answered on the spot, command documents go to HandleDocument and the rest to
 * HandleForm. Those find nodes by path through Resolve and Child, or directly by id, change the
 * map where the command asks for it, and fill the answer. The private helpers expect the lock to
 * be held already, while the public calls that reach the map take it themselves.
 */
#include "GatewayFileStore.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "GatewayDouble.h"

namespace nvtest {

namespace {

// One fixed time on every line keeps listings the same from run to run.
constexpr const char* kPutTime = "2026-12-14 10:00:00";
constexpr const char* kRights = "RWSDelRen";

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives an empty list, which the
// path walks below take as the root.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The list escaping of the agent's "|" records: a "|" inside an item doubled.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '|') out += '|';
  }
  return out;
}

// Error(2) gives "ERROR:KWVDP1:E2:".
std::string Error(int code) { return "ERROR:KWVDP1:E" + std::to_string(code) + ":"; }

// The values of one key of a FLU text ("#key=len|value|len|value|").
std::vector<std::string> FluValues(const std::string& text, const std::string& key) {
  std::vector<std::string> values;
  const std::string mark = "#" + key + "=";
  size_t at = text.find(mark);
  if (at == std::string::npos) return values;
  size_t pos = at + mark.size();
  // The stated length, not the next "|", ends a value, so a value may itself hold "|" or "#". The
  // loop ends at a "#" standing where a length would start.
  while (pos < text.size() && text[pos] != '#') {
    const size_t bar = text.find('|', pos);
    if (bar == std::string::npos) break;
    const size_t length = std::stoul(text.substr(pos, bar - pos));
    values.push_back(text.substr(bar + 1, length));
    // Steps over the value and its closing "|". In "3|101|3|102|" the first bar is at 1 and the
    // length is 3, so pos becomes 6, the start of the next length.
    pos = bar + 1 + length + 1;
  }
  return values;
}

std::string FluValue(const std::string& text, const std::string& key) {
  const auto values = FluValues(text, key);
  return values.empty() ? std::string() : values.front();
}

// The "parameters" pairs of a parameter document.
std::map<std::string, std::string> Parameters(const std::string& text) {
  std::map<std::string, std::string> pairs;
  const auto values = FluValues(text, "parameters");
  // Names and values alternate in the list. A last name without a value is left out, and a
  // repeated name keeps its last value.
  for (size_t i = 0; i + 1 < values.size(); i += 2) pairs[values[i]] = values[i + 1];
  return pairs;
}

// Writes one value in the form FluValues reads: Run("101") gives "3|101|".
std::string Run(const std::string& value) { return std::to_string(value.size()) + "|" + value + "|"; }

std::string Meta(const std::string& entries) { return "type=META" + entries + "#;"; }

// Reads the leading digits and stops at the first other character, so "101&ticket=x" gives 101.
// Text without a number, or one too large, gives 0, which no node has as its id, so callers can
// look the result up without a check of their own.
uint64_t Number(const std::string& text) {
  try {
    return std::stoull(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// The digits are upper case, and Put compares them as text, so an upload has to name its hash in
// upper case too.
std::string GatewayFileStore::Sha1Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", digest[i]);
    hex += two;
  }
  return hex;
}

GatewayFileStore::GatewayFileStore() {
  Node root;
  // The root has the fixed id 1 and parent 0. NewId starts at 100, so a new node cannot collide
  // with it.
  root.id = 1;
  root.folder = true;
  m_nodes[1] = root;
}

// Scans the whole map in id order, so the lowest id wins if two live nodes share a name. Trashed
// nodes are passed over, which frees their name for a new node. The root is never anyone's child,
// and 0 means not found.
uint64_t GatewayFileStore::Child(uint64_t parent, const std::string& name) const {
  for (const auto& [id, node] : m_nodes)
    if (node.parent == parent && id != 1 && !node.trashed && node.name == name) return id;
  return 0;
}

// Walks down from the root one name at a time and gives 0 at the first name that is missing or
// trashed. The result may be a file, so a caller that needs a folder has to look at the node's
// flag.
uint64_t GatewayFileStore::Resolve(const std::string& path) const {
  uint64_t at = 1;
  for (const std::string& part : SplitPath(path)) {
    at = Child(at, part);
    if (at == 0) return 0;
  }
  return at;
}

// Creates what is missing along the path and returns the id of the last part. Existing parts are
// reused, so a second call with the same path gives the same id.
uint64_t GatewayFileStore::MakeFolders(const std::string& path) {
  uint64_t at = 1;
  for (const std::string& part : SplitPath(path)) {
    uint64_t next = Child(at, part);
    if (next == 0) {
      Node folder;
      folder.id = next = NewId();
      folder.parent = at;
      folder.folder = true;
      folder.name = part;
      m_nodes[next] = folder;
    }
    at = next;
  }
  return at;
}

uint64_t GatewayFileStore::AddFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return MakeFolders(path);
}

uint64_t GatewayFileStore::AddFile(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // For "/docs/a.txt" the folder part is "/docs/" and the name "a.txt". Without a slash, npos + 1
  // wraps to 0, so the folder part is empty, meaning the root, and the whole text is the name.
  const size_t slash = path.rfind('/');
  const uint64_t folder = MakeFolders(path.substr(0, slash + 1));
  const std::string name = path.substr(slash + 1);
  uint64_t id = Child(folder, name);
  if (id == 0) {
    Node file;
    file.id = id = NewId();
    file.parent = folder;
    file.name = name;
    file.date = "2026-12-01 08:00:00";
    m_nodes[id] = file;
  }
  Node& file = m_nodes[id];
  // Adding to an existing path keeps the id and the date and appends a version, so a test can
  // build up a history by repeated calls.
  file.versions.push_back({m_versionNext++, bytes});
  file.sha1 = Sha1Hex(bytes);
  return id;
}

uint64_t GatewayFileStore::IdOf(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Resolve(path);
}

// Stays true for a trashed node, since trashing only sets a flag, and turns false once the node is
// erased.
bool GatewayFileStore::Exists(uint64_t id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nodes.count(id) != 0;
}

bool GatewayFileStore::IsTrashed(uint64_t id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_nodes.find(id);
  return it != m_nodes.end() && it->second.trashed;
}

// Returns a copy, so the caller can read it without the lock while requests go on. An unknown id
// gives a default node, whose id is 0.
GatewayFileStore::Node GatewayFileStore::Get(uint64_t id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_nodes.find(id);
  return it == m_nodes.end() ? Node() : it->second;
}

// The name is passed in because a listing shows a path relative to the listed folder, while other
// replies show the bare name.
std::string GatewayFileStore::FileLine(const Node& node, const std::string& name) const {
  // The conditional yields a temporary string in both cases, and binding it to the const reference
  // keeps it alive to the end of the function.
  const std::string& bytes = node.versions.empty() ? std::string() : node.versions.back().bytes;
  uint64_t total = 0;
  for (const Version& v : node.versions) total += v.bytes.size();
  std::ostringstream line;
  // The size and hash describe the newest version, while the last two fields cover all of them:
  // versions of 3 and then 5 bytes give size 5, count 2 and total 8. An empty meta is written as
  // one space.
  line << "F|" << Escape(name) << "|" << bytes.size() << "|" << kRights << "|" << Escape(node.date) << "|"
       << kPutTime << "|" << node.id << "|0|0|" << (node.meta.empty() ? " " : Escape(node.meta)) << "|"
       << Sha1Hex(bytes) << "|" << node.crypt << "|" << node.versions.size() << "|" << total << "\n";
  return line.str();
}

// Has the same first nine fields as a file line, with the size fixed at 0, and ends there.
std::string GatewayFileStore::FolderLine(const Node& node, const std::string& name) const {
  std::ostringstream line;
  line << "D|" << Escape(name) << "|0|" << kRights << "|" << Escape(node.date) << "|" << kPutTime << "|"
       << node.id << "|0|0\n";
  return line.str();
}

// A depth of 1 lists just the folder's own entries, and each level down uses up one. Names grow by
// the prefix, as in "sub/a.txt".
void GatewayFileStore::ListInto(uint64_t folder, const std::string& prefix, unsigned depth, bool files,
                                bool folders, std::string& out) const {
  for (const auto& [id, node] : m_nodes) {
    if (id == 1 || node.parent != folder || node.trashed) continue;
    const std::string name = prefix + node.name;
    if (node.folder) {
      if (folders) out += FolderLine(node, name);
      // Descends even when folders are not listed themselves, as the files below them may still be
      // wanted.
      if (depth > 1) ListInto(id, name + "/", depth - 1, files, folders, out);
    } else if (files) {
      out += FileLine(node, name);
    }
  }
}

std::string GatewayFileStore::Put(uint64_t folder, const GatewayRequest& request, const std::string& name,
                                  bool& failed) {
  failed = false;
  const std::string bytes = request.Field("file");
  const std::string sha = request.Field("option6");
  // A hash that does not name the bytes received is refused, as the service does.
  if (sha.rfind("SHA1:", 0) == 0 && sha.substr(5) != Sha1Hex(bytes)) {
    failed = true;
    return Error(41);
  }
  uint64_t id = Child(folder, name);
  const bool keepVersions = request.Field("option8") == "1";
  // A taken name is refused unless option1 is "O" (replace) or option8 is "1" (add a version).
  // This stands before any change, so a refused upload leaves the file as it was.
  if (id != 0 && request.Field("option1") != "O" && !keepVersions) {
    failed = true;
    return Error(4);
  }
  if (id == 0) {
    Node file;
    file.id = id = NewId();
    file.parent = folder;
    file.name = name;
    m_nodes[id] = file;
  }
  Node& file = m_nodes[id];
  file.date = request.Field("option2");
  file.meta = request.Field("option5");
  // Without the field the earlier value stays, which for a new node is the default of Node.
  if (request.HasField("option7")) file.crypt = request.Field("option7");
  file.sha1 = sha.size() > 5 ? sha.substr(5) : Sha1Hex(bytes);
  // Replacing drops the history but keeps the node's id. Version ids come from one counter for the
  // whole store, so the new version still gets a fresh one.
  if (!keepVersions) file.versions.clear();
  file.versions.push_back({m_versionNext++, bytes});
  return FileLine(file, name);
}

// Copies the node with its stored versions under a new id, then its live children beneath the
// copy. The copied versions keep their version ids.
uint64_t GatewayFileStore::CopyNode(uint64_t id, uint64_t parent) {
  Node copy = m_nodes[id];
  copy.id = NewId();
  copy.parent = parent;
  m_nodes[copy.id] = copy;
  if (copy.folder) {
    // The child ids are gathered first because the recursive calls insert into the map this loop
    // walks.
    std::vector<uint64_t> children;
    for (const auto& [child, node] : m_nodes)
      if (node.parent == id && child != 1 && !node.trashed) children.push_back(child);
    for (uint64_t child : children) CopyNode(child, copy.id);
  }
  return copy.id;
}

bool GatewayFileStore::Handle(const GatewayRequest& request, GatewayAnswer& answer) {
  // Held for the whole request. The mutex is not recursive, so code reached from here must use
  // Resolve, not IdOf, or it would lock a second time.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (request.path.find("download.php") != std::string::npos) {
    // "id=<id>&ticket=<ticket>", and the bytes of the Range header's span.
    const size_t at = request.body.find("id=");
    // The text passed on still holds "&ticket=...", and Number stops at the "&".
    const uint64_t id = at == std::string::npos ? 0 : Number(request.body.substr(at + 3));
    auto it = m_nodes.find(id);
    if (it == m_nodes.end() || it->second.folder || it->second.versions.empty()) {
      answer = GatewayAnswer::Body(Error(2));
      return true;
    }
    const std::string& bytes = it->second.versions.back().bytes;
    auto range = request.headers.find("Range");
    uint64_t first = 0, last = bytes.empty() ? 0 : bytes.size() - 1;
    if (range != request.headers.end()) {
      const std::string& value = range->second;
      const size_t eq = value.find('='), dash = value.find('-');
      first = Number(value.substr(eq + 1, dash - eq - 1));
      // The end is cut to the last stored byte: "bytes=4-99" on a 10-byte file gives 4 to 9, six
      // bytes.
      last = std::min<uint64_t>(Number(value.substr(dash + 1)), last);
    }
    // The second test covers an empty file, where first and last are both 0 but there is no byte
    // to send.
    answer = GatewayAnswer::Body(first <= last && first < bytes.size() ? bytes.substr(first, last - first + 1)
                                                                        : std::string());
    answer.status = range != request.headers.end() ? 206 : 200;
    return true;
  }
  const std::string document = request.Field("TORVEX");
  if (document.find("command=") != std::string::npos) return HandleDocument(document, answer);
  return HandleForm(request, answer);
}

// Answers the form commands, most of which name a node by folder path in param1 and name in
// param2. False means the command is not one of these and the answer is untouched.
bool GatewayFileStore::HandleForm(const GatewayRequest& request, GatewayAnswer& answer) {
  const std::string command = request.Field("command");
  const std::string p1 = request.Field("param1"), p2 = request.Field("param2"), p3 = request.Field("param3");
  auto reply = [&](const std::string& body) {
    answer = GatewayAnswer::Body(body);
    return true;
  };
  if (command == "LIST") {
    const uint64_t folder = Resolve(p1);
    if (folder == 0 || !m_nodes[folder].folder) return reply(Error(2));
    bool files = false, folders = false, recursive = false;
    unsigned depth = 1;
    // Options are read up to the first missing number and told apart by content, not position:
    // digits set the depth, and letters out of R, F and D set the flags.
    for (int i = 1; request.HasField("option" + std::to_string(i)); ++i) {
      const std::string option = request.Field("option" + std::to_string(i));
      if (!option.empty() && option.find_first_not_of("0123456789") == std::string::npos) {
        depth = static_cast<unsigned>(Number(option));
      } else if (!option.empty() && option.find_first_not_of("RFD") == std::string::npos) {
        recursive = option.find('R') != std::string::npos;
        files = option.find('F') != std::string::npos;
        folders = option.find('D') != std::string::npos;
      }
    }
    // With neither F nor D both kinds are listed. Without R a given depth has no effect.
    if (!files && !folders) files = folders = true;
    if (!recursive) depth = 1;
    std::string body = std::string("KW") + char(5) + char(3);
    // Depth 0 stands for no practical limit, so "RF" with "0" lists files down to 1000 levels.
    ListInto(folder, "", depth == 0 ? 1000 : depth, files, folders, body);
    return reply(body);
  }
  if (command == "LSVFILE") {
    auto it = m_nodes.find(Number(p1));
    if (it == m_nodes.end() || it->second.folder) return reply(Error(2));
    std::string body;
    for (const Version& v : it->second.versions)
      body += std::to_string(v.id) + "|" + std::to_string(v.bytes.size()) + "|" + it->second.date + "|" + kPutTime + "\n";
    return reply(body);
  }
  if (command == "PUT" || command == "PUT_BY_ID") {
    const uint64_t folder = command == "PUT" ? Resolve(p1) : Number(p1);
    // The count test comes before the index, since indexing a map with an unknown id would insert
    // an empty node.
    if (folder == 0 || !m_nodes.count(folder) || !m_nodes[folder].folder) return reply(Error(2));
    bool failed = false;
    return reply(Put(folder, request, p2, failed));
  }
  if (command == "GET") {
    const uint64_t folder = Resolve(p1);
    const uint64_t id = folder ? Child(folder, p2) : 0;
    if (id == 0 || m_nodes[id].folder || m_nodes[id].versions.empty()) return reply(Error(2));
    const std::string wanted = request.Field("option1");
    // option1 picks a version by its id. An empty one falls through to the newest, and an id the
    // file does not have gives an error.
    for (const Version& v : m_nodes[id].versions)
      if (!wanted.empty() && std::to_string(v.id) == wanted) return reply(v.bytes);
    if (!wanted.empty()) return reply(Error(2));
    return reply(m_nodes[id].versions.back().bytes);
  }
  if (command == "COPY" || command == "MOVE") {
    const uint64_t from = Resolve(p1);
    const uint64_t id = from ? Child(from, p2) : 0;
    const uint64_t to = Resolve(p3);
    if (id == 0 || to == 0) return reply(Error(2));
    // A move changes just the parent, so the id, versions and contents stay. A copy gets a new id,
    // and the reply line shows it.
    uint64_t placed = id;
    if (command == "MOVE")
      m_nodes[id].parent = to;
    else
      placed = CopyNode(id, to);
    const Node& node = m_nodes[placed];
    return reply(node.folder ? FolderLine(node, node.name) : FileLine(node, node.name));
  }
  if (command == "CREATE") {
    const uint64_t parent = Resolve(p1);
    // MakeFolders would create a missing parent, so it has to be refused here first. With "/" as
    // param1 the doubled slash drops out in SplitPath.
    if (parent == 0) return reply(Error(2));
    if (Child(parent, p2) != 0) return reply(Error(5));
    const uint64_t id = MakeFolders(p1 + "/" + p2);
    return reply(FolderLine(m_nodes[id], p2));
  }
  if (command == "LSFILE") {
    auto it = m_nodes.find(Number(p1));
    if (it == m_nodes.end() || it->second.folder || it->second.trashed) return reply(Error(2));
    return reply(FileLine(it->second, it->second.name));
  }
  if (command == "RENAME") {
    const uint64_t folder = Resolve(p1);
    const uint64_t id = folder ? Child(folder, p2) : 0;
    if (id == 0) return reply(Error(2));
    m_nodes[id].name = p3;
    return reply(p3);
  }
  if (command == "INFO") {
    uint64_t used = 0;
    // Counts every version of every node, trashed ones included, unlike GETSIZE, which takes the
    // newest version alone.
    for (const auto& [id, node] : m_nodes)
      for (const Version& v : node.versions) used += v.bytes.size();
    return reply("SPACE_MAX=10737418240|SPACE_USED=" + std::to_string(used));
  }
  if (command == "GETSIZE") {
    const uint64_t folder = Resolve(p1);
    const uint64_t id = folder ? Child(folder, p2) : 0;
    if (id == 0) return reply(Error(2));
    uint64_t size = 0;
    if (!m_nodes[id].versions.empty()) size = m_nodes[id].versions.back().bytes.size();
    return reply("SIZE=" + std::to_string(size));
  }
  if (command == "THUMBNAIL") {
    if (!m_nodes.count(Number(p1))) return reply(Error(2));
    return reply("\xFF\xD8 thumbnail of " + p1);
  }
  return false;
}

bool GatewayFileStore::HandleDocument(const std::string& text, GatewayAnswer& answer) {
  const size_t at = text.find("command=");
  // The name runs from after "command=" to the next "#": "command=TRASH#ids=3|101|#;" gives
  // "TRASH".
  const std::string command = text.substr(at + 8, text.find('#', at) - at - 8);
  // The fourth byte is read as a number, not a digit. Handle passes on only text holding
  // "command=", so the byte exists.
  const int version = static_cast<unsigned char>(text[3]);
  auto reply = [&](const std::string& body) {
    answer = GatewayAnswer::Body(body);
    return true;
  };
  // Below version 5 the reply is a bare "OK". From 5 on it pairs items and codes by position: ids
  // 101 and 999 with codes 0 and 3 give "#items=3|101|3|999|#codes=1|0|1|3|". Both lists must
  // therefore be equally long.
  auto itemCodes = [&](const std::string& name, const std::vector<std::string>& items,
                       const std::vector<int>& codes) {
    if (version < 5) return reply("OK");
    std::string ids = "#items=", answers = "#codes=";
    for (size_t i = 0; i < items.size(); ++i) {
      ids += Run(items[i]);
      answers += Run(std::to_string(codes[i]));
    }
    // The literal is split because the "c" of "command" would otherwise be read as another digit
    // of the hex escape.
    return reply("KW\x05\x05" "command=" + name + ids + answers + "#;");
  };
  if (command == "GETCRYPTKEY") return reply(m_key);
  if (command == "MKFOLDER") {
    const auto pairs = Parameters(text);
    // A missing id becomes 0, which fails the look-up below and gives the error reply.
    const uint64_t parent = Number(pairs.count("id") ? pairs.at("id") : "");
    if (!m_nodes.count(parent) || !m_nodes[parent].folder || !pairs.count("name"))
      return reply("type=ERROR#code=1|2|#;");
    Node folder;
    folder.id = NewId();
    folder.parent = parent;
    folder.folder = true;
    folder.name = pairs.at("name");
    m_nodes[folder.id] = folder;
    return reply(Meta("#id=" + Run(std::to_string(folder.id))));
  }
  // DELETE comes in two forms. With "#parameters=" its ids are one comma-separated value, handled
  // here; otherwise they are separate values, handled with TRASH below.
  if (command == "RENAME" || command == "MOVE" || (command == "DELETE" && text.find("#parameters=") != std::string::npos)) {
    const auto pairs = Parameters(text);
    auto value = [&](const char* key) { return pairs.count(key) ? pairs.at(key) : std::string(); };
    if (command == "DELETE") {
      std::stringstream ids(value("ids"));
      std::string id;
      while (std::getline(ids, id, ',')) m_nodes.erase(Number(id));
      return reply(Meta("#done=" + Run("1")));
    }
    auto it = m_nodes.find(Number(value("id")));
    if (it == m_nodes.end()) return reply("type=ERROR#code=1|2|#;");
    if (command == "RENAME")
      it->second.name = value("name");
    else
      it->second.parent = Number(value("dest"));
    return reply(Meta("#done=" + Run("1")));
  }
  if (command == "DELETE" || command == "TRASH" || command == "RMVFILE" || command == "RESTORE_TRASH") {
    const auto ids = FluValues(text, "ids");
    std::vector<int> codes;
    // Each id adds exactly one code, 0 when found and 3 when not, which keeps the codes in step
    // with the ids.
    for (const std::string& id : ids) {
      auto it = m_nodes.find(Number(id));
      if (it == m_nodes.end()) {
        codes.push_back(3);
        continue;
      }
      codes.push_back(0);
      // The iterator is invalid after this erase. The tests that follow are for other commands, so
      // it is not used again.
      if (command == "DELETE") m_nodes.erase(it);
      if (command == "TRASH") it->second.trashed = true;
      if (command == "RESTORE_TRASH") it->second.trashed = false;
      // Drops the oldest version but never the last one left; a file with a single version still
      // reports 0.
      if (command == "RMVFILE" && it->second.versions.size() > 1) it->second.versions.erase(it->second.versions.begin());
    }
    if (command == "RESTORE_TRASH") return reply("OK");
    return itemCodes(command, ids, codes);
  }
  if (command == "DELETE_PATH") {
    const auto paths = FluValues(text, "path");
    std::vector<int> codes;
    for (const std::string& path : paths) {
      const uint64_t id = Resolve(path);
      // Anything above 1 is a real node other than the root. An unresolved path (0) and the root
      // itself (1) both report 3, so the root cannot be erased.
      codes.push_back(id > 1 ? 0 : 3);
      if (id > 1) m_nodes.erase(id);
    }
    return itemCodes(command, paths, codes);
  }
  if (command == "EMPTY_TRASH") {
    // erase returns the next iterator, which keeps the walk valid while nodes are removed.
    for (auto it = m_nodes.begin(); it != m_nodes.end();) it = it->second.trashed ? m_nodes.erase(it) : std::next(it);
    return reply("OK");
  }
  // The first id is used for both the hash and the link, so a test can work out the reply
  // beforehand.
  if (command == "LINK_CREATE") return reply("L|HASH" + FluValue(text, "ids") + "|x|y|https://share.example/" + FluValue(text, "ids"));
  if (command == "LINK_UPDATE") return reply("OK");
  return false;
}

}  // namespace nvtest

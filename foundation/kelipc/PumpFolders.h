#pragma once
// Where pump sockets live. A normal user's pumps live in the user's private
// runtime folder; a root process's pumps live in the machine's pump folder,
// which only root may write, so that other users can reach the pumps root
// opens to them but never plant one. A name is looked up in the caller's own
// folder first, then in the machine's.
#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelipc {

struct PumpFolder {
  std::string sockets;  // "<folder>/NAME" is the socket of pump NAME
  std::string locks;    // "<folder>/NAME" is held (flock) while pump NAME runs
  bool machine = false;
};

class PumpFolders {
 public:
  // The folder for the pumps of this process; false when none can be used.
  static bool Own(PumpFolder& folder);
  // The folders to look a name up in, the caller's own first.
  static std::vector<PumpFolder> Lookup();
  // The file name of a pump name: the name itself (escaped) when it is short,
  // else a fixed-length digest of it, so that every name fits a socket
  // address. False only for the empty name.
  static bool FileName(std::string_view name, std::string& file);
};

// A socket's address made relative to its folder through the folder's open
// descriptor, so that the folder's own length never counts against the
// address's 108 bytes. False when even that does not fit.
bool SocketAddress(int folderFd, const std::string& file, struct sockaddr_un& addr);
// The folder opened for SocketAddress (O_PATH); -1 on failure.
int OpenFolder(const std::string& folder);

}  // namespace kelipc

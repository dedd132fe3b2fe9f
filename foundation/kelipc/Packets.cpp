/*
 * Splits a request or reply into packets on a connected socket and puts it together again. The
 * first packet holds the header, an optional prefix and as much data as fits; later ones hold data
 * alone, so a reader finds the end by counting bytes up to the header's dataSize. Replies are read
 * here with blocking calls, while the request functions only parse bytes their caller has already
 * received.
 */
#include "foundation/kelipc/Packets.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kelipc {
namespace {

// One packet into the thread's buffer; 0 or an errno value.
int ReadPacket(int fd, int waitMs, const char*& bytes, size_t& size) {
  // Reused by each call on this thread, so `bytes` holds only until the next ReadPacket and must
  // be copied before then.
  thread_local std::vector<char> buffer(kPacketMax);
  for (;;) {
    if (waitMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, waitMs);
      if (r == 0) return ETIMEDOUT;
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
    }
    // MSG_TRUNC gives the packet's real length, so an oversized one shows.
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return ECONNRESET;
    if (static_cast<size_t>(got) > buffer.size()) return EPROTO;
    bytes = buffer.data();
    size = static_cast<size_t>(got);
    return 0;
  }
}

// Appends the data packets that follow the first until `total` bytes are there.
int ReadRest(int fd, int waitMs, uint64_t total, std::string& data) {
  // Checked before reserve, so a header's claimed size can't make this allocate beyond the cap.
  if (total > kMessageCap) return EPROTO;
  if (data.size() > total) return EPROTO;
  data.reserve(static_cast<size_t>(total));
  while (data.size() < total) {
    const char* bytes = nullptr;
    size_t size = 0;
    if (int err = ReadPacket(fd, waitMs, bytes, size); err != 0) return err;
    // Packets are never shared between messages: with 10 bytes missing, a packet of 11 is an
    // error, not the start of the next reply.
    if (size == 0 || data.size() + size > total) return EPROTO;
    data.append(bytes, size);
  }
  return 0;
}

int SendAll(int fd, msghdr& msg) {
  for (;;) {
    ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent >= 0) return 0;  // a packet goes whole or not at all
    if (errno != EINTR) return errno;
  }
}

}  // namespace

int WriteMessage(int fd, const void* header, size_t headerSize, std::string_view prefix,
                 const void* data, uint64_t size) {
  if (size > kMessageCap) return EMSGSIZE;
  const char* bytes = static_cast<const char*>(data);
  // The header and prefix must fit in kPacketMax together, since this unsigned subtraction would
  // wrap. If they take 40 bytes and `size` is kPacketMax, 40 data bytes are left for the loop
  // below.
  size_t first = static_cast<size_t>(
      std::min<uint64_t>(size, kPacketMax - headerSize - prefix.size()));
  iovec parts[3] = {{const_cast<void*>(header), headerSize},
                    {const_cast<char*>(prefix.data()), prefix.size()},
                    {const_cast<char*>(bytes), first}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 3;
  if (int err = SendAll(fd, msg); err != 0) return err;
  uint64_t done = first;
  while (done < size) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, kPacketMax));
    iovec part{const_cast<char*>(bytes + done), chunk};
    msghdr more{};
    more.msg_iov = &part;
    more.msg_iovlen = 1;
    // Failing here leaves the peer in mid-message; it would count anything sent later on this
    // connection as the missing data.
    if (int err = SendAll(fd, more); err != 0) return err;
    done += chunk;
  }
  return 0;
}

// `sender` and `data` point into `bytes` and live no longer than it; `header` may be overwritten
// even when EPROTO is returned.
int ReadRequestStart(const char* bytes, size_t size, RequestHeader& header,
                     std::string_view& sender, std::string_view& data) {
  if (size < sizeof(RequestHeader)) return EPROTO;
  std::memcpy(&header, bytes, sizeof(RequestHeader));
  const RequestHeader& h = header;
  if (h.magic != kRequestMagic || h.senderLength > kSenderMax ||
      sizeof(RequestHeader) + h.senderLength > size || h.dataSize > kMessageCap)
    return EPROTO;
  sender = std::string_view(bytes + sizeof(RequestHeader), h.senderLength);
  size_t offset = sizeof(RequestHeader) + h.senderLength;
  if (size - offset > h.dataSize) return EPROTO;
  data = std::string_view(bytes + offset, size - offset);
  return 0;
}

int AddRequestData(const char* bytes, size_t size, Incoming& in) {
  if (size == 0 || in.data.size() + size > in.request.dataSize) return EPROTO;
  in.data.append(bytes, size);
  return 0;
}

int ReadReply(int fd, int waitMs, Incoming& in) {
  const char* bytes = nullptr;
  size_t size = 0;
  if (int err = ReadPacket(fd, waitMs, bytes, size); err != 0) return err;
  if (size < sizeof(ReplyHeader)) return EPROTO;
  std::memcpy(&in.reply, bytes, sizeof(ReplyHeader));
  if (in.reply.magic != kReplyMagic || in.reply.dataSize > kMessageCap) return EPROTO;
  // Copies the first part out before ReadRest reuses the thread's buffer.
  in.data.assign(bytes + sizeof(ReplyHeader), size - sizeof(ReplyHeader));
  return ReadRest(fd, waitMs, in.reply.dataSize, in.data);
}

}  // namespace kelipc

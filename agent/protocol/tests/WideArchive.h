#pragma once
// Archives made byte by byte for the extraction's tests.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

// An archive whose entries give their sizes and places in the 64-bit form
// only (all ones in every 32-bit field, the values in the extra field), as a
// writer of entries of 4 GiB or more, or placed past 4 GiB, gives them.
inline std::string WideArchive(const std::vector<std::pair<std::string, std::string>>& files, bool deflated) {
  auto le = [](std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string archive, central;
  for (const auto& [name, data] : files) {
    std::string body = data;
    if (deflated) {
      z_stream s{};
      deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      body.assign(deflateBound(&s, data.size()), '\0');
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      s.avail_in = static_cast<uInt>(data.size());
      s.next_out = reinterpret_cast<Bytef*>(body.data());
      s.avail_out = static_cast<uInt>(body.size());
      deflate(&s, Z_FINISH);
      body.resize(s.total_out);
      deflateEnd(&s);
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                     static_cast<uInt>(data.size())));
    const uint64_t offset = archive.size();
    std::string local;
    le(local, 0x04034b50, 4);
    le(local, 45, 2);
    le(local, 0, 2);
    le(local, deflated ? 8 : 0, 2);
    le(local, 0, 4);
    le(local, crc, 4);
    le(local, 0xFFFFFFFF, 4);
    le(local, 0xFFFFFFFF, 4);
    le(local, name.size(), 2);
    le(local, 20, 2);
    local += name;
    le(local, 1, 2);
    le(local, 16, 2);
    le(local, data.size(), 8);
    le(local, body.size(), 8);
    archive += local + body;
    le(central, 0x02014b50, 4);
    le(central, 45, 2);
    le(central, 45, 2);
    le(central, 0, 2);
    le(central, deflated ? 8 : 0, 2);
    le(central, 0, 4);
    le(central, crc, 4);
    le(central, 0xFFFFFFFF, 4);
    le(central, 0xFFFFFFFF, 4);
    le(central, name.size(), 2);
    le(central, 28, 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 4);
    le(central, 0xFFFFFFFF, 4);
    central += name;
    le(central, 1, 2);
    le(central, 24, 2);
    le(central, data.size(), 8);
    le(central, body.size(), 8);
    le(central, offset, 8);
  }
  const uint64_t start = archive.size();
  archive += central;
  le(archive, 0x06054b50, 4);
  le(archive, 0, 4);
  le(archive, files.size(), 2);
  le(archive, files.size(), 2);
  le(archive, central.size(), 4);
  le(archive, start, 4);
  le(archive, 0, 2);
  return archive;
}

}  // namespace ziptest

#include "agent/protocol/C_KWZip.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ioapi.h>
#include <stdio.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/WholeFile.h"

namespace {

constexpr size_t kBuffer = 256 * 1024;
// Starts the hidden name an entry may have for a moment before it takes its own.
const char kHiddenPrefix[] = ".kwunzip-";

QString Slashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

// The zip library's form of a local path: the folder part in short form and
// the last component unchanged.
QByteArray LibraryPath(const QString& path) {
  const QString slashed = Slashes(path);
  const QString folder = DirectoryOfPath(slashed);
  const QString name = LastPathComponent(slashed);
  const QString full = folder.isEmpty() ? name : ShortPathName(folder) + QLatin1Char('/') + name;
  return QFile::encodeName(full);
}

struct Archive {
  zipFile handle = nullptr;
  QByteArray path;
  struct stat identity {};
};

// The library's own stream functions, with every write checked against the
// limit on file sizes before it is made: a write past it fails with EFBIG
// (and the pack with it) instead of ending the program on the limit's signal.
// The stream's position counts the bytes it still buffers, so that no later
// flush of the buffer can pass the limit either.
uLong ZCALLBACK WriteWithinLimit(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
  const auto* plain = static_cast<const zlib_filefunc64_def*>(opaque);
  const off_t at = ::ftello(static_cast<FILE*>(stream));
  if (at < 0 || !plat::FitsFileSizeLimit(static_cast<unsigned long long>(at) + size)) return 0;
  return plain->zwrite_file(plain->opaque, stream, buffer, size);
}

const zlib_filefunc64_def& LimitedFileFunctions() {
  static const zlib_filefunc64_def plain = [] {
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    return functions;
  }();
  static const zlib_filefunc64_def limited = [] {
    zlib_filefunc64_def functions = plain;
    functions.zwrite_file = WriteWithinLimit;
    functions.opaque = const_cast<zlib_filefunc64_def*>(&plain);
    return functions;
  }();
  return limited;
}

bool CreateArchive(Archive& archive, const QString& path) {
  archive.path = LibraryPath(path);
  zlib_filefunc64_def functions = LimitedFileFunctions();
  archive.handle = zipOpen2_64(archive.path.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!archive.handle) return false;
  if (stat(archive.path.constData(), &archive.identity) != 0) {
    zipClose(archive.handle, nullptr);
    archive.handle = nullptr;
    return false;
  }
  return true;
}

// Ends the archive: its last bytes are written by the close, whose failure
// (a full disk, a limit on file sizes) leaves no half archive behind. The
// library lets go of the handle whatever the close answers.
bool Finish(Archive& archive) {
  const bool closed = zipClose(archive.handle, nullptr) == ZIP_OK;
  archive.handle = nullptr;
  if (closed) return true;
  const int error = errno;
  unlink(archive.path.constData());
  errno = error;
  return false;
}

// A pack that ends false leaves no half archive behind.
bool Fail(Archive& archive) {
  if (archive.handle) zipClose(archive.handle, nullptr);
  archive.handle = nullptr;
  unlink(archive.path.constData());
  return false;
}

void FillTime(zip_fileinfo& info, time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

bool AddFolder(Archive& archive, const QString& name) {
  zip_fileinfo info{};
  FillTime(info, time(nullptr));
  info.external_fa = 0x10;  // folder
  const QByteArray entry = (Slashes(name) + QLatin1Char('/')).toLatin1();
  if (zipOpenNewFileInZip64(archive.handle, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0,
                            0, 0) != ZIP_OK)
    return false;
  return zipCloseFileInZip(archive.handle) == ZIP_OK;
}

bool AddFile(Archive& archive, const QByteArray& source, const QString& name) {
  const int fd = open(source.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The archive being written is never one of its own sources.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_dev == archive.identity.st_dev && st.st_ino == archive.identity.st_ino)) {
    close(fd);
    return false;
  }
  zip_fileinfo info{};
  FillTime(info, st.st_mtime);
  const QByteArray entry = name.toLatin1();
  // The entry's sizes take the 64-bit form when either of them may reach 4 GiB:
  // bytes that do not compress come out of deflate slightly larger than they
  // went in, and an entry opened in the 32-bit form gets a compressed size of
  // 4 GiB or more written wrapped into its local header.
  const bool wide = compressBound(static_cast<uLong>(st.st_size)) >= 0xFFFFFFFFUL;
  if (zipOpenNewFileInZip64(archive.handle, entry.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION, wide ? 1 : 0) != ZIP_OK) {
    close(fd);
    return false;
  }
  std::vector<char> buffer(kBuffer);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (zipWriteInFileInZip(archive.handle, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
      ok = false;
      break;
    }
  }
  close(fd);
  return zipCloseFileInZip(archive.handle) == ZIP_OK && ok;
}

// An entry name that is absolute, carries a drive prefix or climbs out with
// ".." ("\" counts as a separator) is refused.
bool SafeEntryName(const QString& name) {
  const QString slashed = Slashes(name);
  if (slashed.isEmpty() || slashed.startsWith(QLatin1Char('/'))) return false;
  if (slashed.size() >= 2 && slashed[1] == QLatin1Char(':')) return false;
  for (const QString& part : slashed.split(QLatin1Char('/')))
    if (part == QLatin1String("..")) return false;
  return true;
}

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return uint32_t{Le16(p)} | (uint32_t{Le16(p + 2)} << 16); }
uint64_t Le64(const unsigned char* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

bool ReadAllAt(int fd, unsigned char* buffer, size_t size, uint64_t at) {
  while (size > 0) {
    const ssize_t got = pread(fd, buffer, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

// An entry as its central record gives it, with the 64-bit forms of its sizes
// and of its place in the archive. The zip library here takes those forms from
// the entry's extra field only where a 32-bit field equals an all-ones value of
// the machine's long, which on this 64-bit system no 32-bit field does: an entry
// of 4 GiB or more, or one placed past 4 GiB in the archive, was read short, or
// read on past its end. Such an entry is read from the archive here instead.
struct WideEntry {
  bool wide = false;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// False when the record at `central` is not a central record, or announces a
// 64-bit field that its extra field does not give.
bool ReadCentralRecord(int fd, uint64_t central, WideEntry& entry) {
  unsigned char head[46];
  if (!ReadAllAt(fd, head, sizeof head, central) || Le32(head) != 0x02014b50u) return false;
  entry.flags = Le16(head + 8);
  entry.method = Le16(head + 10);
  entry.crc = Le32(head + 16);
  entry.compressed = Le32(head + 20);
  entry.size = Le32(head + 24);
  entry.offset = Le32(head + 42);
  const bool wideSize = entry.size == 0xFFFFFFFFu;
  const bool wideCompressed = entry.compressed == 0xFFFFFFFFu;
  const bool wideOffset = entry.offset == 0xFFFFFFFFu;
  entry.wide = wideSize || wideCompressed || wideOffset;
  if (!entry.wide) return true;
  std::vector<unsigned char> extra(Le16(head + 30));
  if (!extra.empty() && !ReadAllAt(fd, extra.data(), extra.size(), central + sizeof head + Le16(head + 28)))
    return false;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t length = Le16(&extra[at + 2]);
    if (at + 4 + length > extra.size()) return false;
    if (Le16(&extra[at]) == 0x0001) {
      // The 64-bit values follow in this order, each only where its 32-bit field is all ones.
      const unsigned char* p = &extra[at + 4];
      size_t left = length;
      for (auto [needed, value] : {std::pair{wideSize, &entry.size}, std::pair{wideCompressed, &entry.compressed},
                                   std::pair{wideOffset, &entry.offset}}) {
        if (!needed) continue;
        if (left < 8) return false;
        *value = Le64(p);
        p += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// The bytes of a wide entry, stored or deflated, into `out`; true when they
// are whole and their CRC is the entry's.
bool CopyWideEntry(int archive, const WideEntry& entry, int out) {
  unsigned char local[30];
  if (!ReadAllAt(archive, local, sizeof local, entry.offset) || Le32(local) != 0x04034b50u) return false;
  if (entry.flags & 1) return false;  // encrypted: no password is ever given
  if (entry.method != 0 && entry.method != Z_DEFLATED) return false;
  uint64_t at = entry.offset + sizeof local + Le16(local + 26) + Le16(local + 28);
  uint64_t left = entry.compressed;
  uint64_t written = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<unsigned char> input(kBuffer);
  std::vector<unsigned char> output(kBuffer);
  auto put = [&](const unsigned char* bytes, size_t size) {
    if (!plat::FitsFileSizeLimit(written + size)) return false;
    crc = crc32_z(crc, bytes, size);
    written += size;
    return plat::WriteAll(out, bytes, size);
  };
  if (entry.method == 0) {
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
      if (!ReadAllAt(archive, input.data(), n, at) || !put(input.data(), n)) return false;
      at += n;
      left -= n;
    }
  } else {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    int rc = Z_OK;
    bool ok = true;
    while (ok && rc != Z_STREAM_END) {
      if (stream.avail_in == 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
        if (n == 0 || !ReadAllAt(archive, input.data(), n, at)) {
          ok = false;
          break;
        }
        at += n;
        left -= n;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(n);
      }
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      rc = inflate(&stream, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) ok = false;
      else if (!put(output.data(), output.size() - stream.avail_out)) ok = false;
    }
    inflateEnd(&stream);
    if (!ok) return false;
  }
  return written == entry.size && crc == entry.crc;
}

// The folders an extraction has written to, each swept once of the hidden
// names a killed extraction left there.
using Folders = std::set<std::pair<dev_t, ino_t>>;

bool ExtractCurrent(unzFile archive, const plat::RootedFolder& destination, const QString& name, bool isLink,
                    int archiveFd, const WideEntry& entry, Folders& swept) {
  if (!SafeEntryName(name) || isLink) return false;
  const QString relative = Slashes(name);
  const bool folderEntry = relative.endsWith(QLatin1Char('/'));
  // The entry's folders are made one at a time below the destination, none
  // through a link: a link already there cannot carry the entry elsewhere.
  plat::RootedFolder::Walk how = plat::RootedFolder::Walk::kFound;
  std::string leaf;
  const plat::UniqueFd folder =
      folderEntry ? destination.OpenFolder(QFile::encodeName(relative).toStdString(), true, how)
                  : destination.OpenParent(QFile::encodeName(relative).toStdString(), true, leaf, how);
  if (!folder.Valid()) return false;
  if (folderEntry) return true;
  if (leaf.empty()) return false;
  // Written without a name and named only once whole: neither a failing entry
  // nor a kill during the write leaves part of a file under its name.
  struct stat folderFacts {};
  const bool first = ::fstat(folder.Get(), &folderFacts) != 0 ||
                     swept.emplace(folderFacts.st_dev, folderFacts.st_ino).second;
  plat::UnnamedFile out(folder.Get(), 0644, kHiddenPrefix, first);
  if (!out.Opened()) return false;
  // Entries promise no more than their names, as the unzip command does: no
  // flush of each file and folder, which would make an archive of many small
  // files many times slower to unpack.
  if (entry.wide) return CopyWideEntry(archiveFd, entry, out.Fd()) && out.Place(leaf, true, false);
  if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
  std::vector<char> buffer(kBuffer);
  bool ok = true;
  unsigned long long written = 0;
  int error = 0;
  for (;;) {
    const int got = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    // Bytes that would pass the limit on file sizes are refused (EFBIG)
    // before any is written, as the packing's are.
    written += static_cast<unsigned long long>(got);
    if (!plat::FitsFileSizeLimit(written) || !plat::WriteAll(out.Fd(), buffer.data(), static_cast<size_t>(got))) {
      error = errno;
      ok = false;
      break;
    }
  }
  // The library checks the entry's CRC when it is closed: only bytes that
  // passed that check take the entry's name.
  ok = unzCloseCurrentFile(archive) == UNZ_OK && ok;
  if (error != 0) errno = error;
  return ok && out.Place(leaf, true, false);
}

}  // namespace

bool C_KWZip::ZipFiles(QStringList files, QString archivePath) {
  Archive archive;
  if (!CreateArchive(archive, archivePath)) return false;
  for (const QString& path : files) {
    const QString name = LastPathComponent(Slashes(path));
    const QByteArray source = LibraryPath(path);
    if (!QFileInfo::exists(QFile::decodeName(source))) continue;
    if (!AddFile(archive, source, name)) return Fail(archive);
  }
  return Finish(archive);
}

bool C_KWZip::ZipFolder(QString folder, QString archivePath, QString excluded) {
  QString exclusion = excluded.isEmpty() ? DirectoryOfPath(Slashes(archivePath)) : Slashes(excluded);
  if (exclusion.endsWith(QLatin1Char('/'))) exclusion.chop(1);
  exclusion = QDir::cleanPath(exclusion);
  Archive archive;
  if (!CreateArchive(archive, archivePath)) return false;
  QStringList entries;
  const QString root = Slashes(folder);
  CollectFolderEntries(entries, root, QString(), exclusion);
  for (const QString& entry : entries) {
    if (entry.endsWith(QLatin1Char('/'))) {
      QString name = entry.left(entry.size() - 1);
      name.replace(QLatin1Char('/'), QLatin1Char('\\'));
      if (!AddFolder(archive, name)) {
        Fail(archive);
        KWLogError(QStringLiteral("C_KWZip::ZipFolder() cannot add ") + name);
        return false;
      }
      continue;
    }
    const QByteArray source = LibraryPath(root + QLatin1Char('/') + entry);
    if (!AddFile(archive, source, entry)) {
      Fail(archive);
      KWLogError(QStringLiteral("C_KWZip::ZipFolder() cannot add ") + entry + QStringLiteral("  (") +
                 QFile::decodeName(source) + QStringLiteral(")"));
      return false;
    }
  }
  return Finish(archive);
}

void C_KWZip::CollectFolderEntries(QStringList& entries, const QString& root, const QString& relative,
                                   const QString& exclusion) {
  const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
  QDir dir(folder);
  if (!dir.exists()) return;
  // Links are left out: they can loop, and they are not the tree's own content.
  const QFileInfoList items =
      dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
  for (const QFileInfo& item : items) {
    const QString name = item.fileName();
    if (name == QLatin1String(".svn") || name.startsWith(QLatin1Char('.'))) continue;
    if (HasHiddenAttribute(item.filePath())) continue;
    const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
    if (item.isFile()) {
      entries.append(path);
    } else if (item.isDir()) {
      if (QDir::cleanPath(item.absoluteFilePath()).startsWith(exclusion, Qt::CaseInsensitive)) continue;
      entries.append(path + QLatin1Char('/'));
      CollectFolderEntries(entries, root, path, exclusion);
    }
  }
}

namespace {

// The archive a caller names, walked by the link rule (another user's link is
// followed only to what that user owns): a regular file opened for reading,
// never a FIFO waited on.
plat::UniqueFd OpenArchive(const QByteArray& path) {
  plat::PathWalk how = plat::PathWalk::kFound;
  const plat::UniqueFd walked = plat::OpenOwnedPath(path.toStdString(), true, how);
  struct stat st {};
  if (!walked.Valid() || fstat(walked.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return plat::UniqueFd();
  return plat::Reopen(walked.Get(), O_RDONLY | O_NONBLOCK);
}

// The destination folder a caller names, made where missing: walked and made
// by the same rule from the machine's root, so that another user's link on
// the way never carries the entries (nor a folder made for them) elsewhere.
plat::UniqueFd OpenDestination(const QString& destination) {
  if (destination.isEmpty()) return plat::UniqueFd();
  // Not cleaned as text: a ".." is walked from the folder actually reached.
  const QString absolute = QDir::current().absoluteFilePath(Slashes(destination));
  if (!absolute.startsWith(QLatin1Char('/'))) return plat::UniqueFd();
  plat::PathWalk how = plat::PathWalk::kFound;
  return plat::RootedFolder(std::string()).OpenFolder(QFile::encodeName(absolute.mid(1)).toStdString(), true, how);
}

}  // namespace

bool C_KWZip::UnzipArchive(QString destination, QString archivePath) {
  // The archive read through the descriptor its walk opened: by the library
  // through the descriptor's name, directly for the entries that the library
  // cannot place.
  const plat::UniqueFd archiveFile = OpenArchive(LibraryPath(archivePath));
  if (!archiveFile.Valid()) return false;
  const int archiveFd = archiveFile.Get();
  unzFile archive = unzOpen64(("/proc/self/fd/" + std::to_string(archiveFd)).c_str());
  if (!archive) return false;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) {
    unzClose(archive);
    return false;
  }
  const plat::UniqueFd root = OpenDestination(destination);
  if (!root.Valid()) {
    unzClose(archive);
    return false;
  }
  const plat::RootedFolder pinned(root.Get());
  bool ok = true;
  Folders swept;
  int status = unzGoToFirstFile(archive);
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    unz_file_info64 info{};
    char name[4096] = {};
    if (status != UNZ_OK ||
        unzGetCurrentFileInfo64(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      break;
    }
    // A record that cannot be read here is left to the library, as any narrow one.
    WideEntry entry;
    if (!ReadCentralRecord(archiveFd, unzGetOffset64(archive), entry)) entry = WideEntry{};
    const bool isLink = (info.version >> 8) == 3 && S_ISLNK(info.external_fa >> 16);
    if (!ExtractCurrent(archive, pinned, QString::fromLatin1(name), isLink, archiveFd, entry, swept)) {
      ok = false;
      break;
    }
    status = unzGoToNextFile(archive);
    if (i + 1 == global.number_entry) break;
  }
  const int error = errno;
  unzClose(archive);
  errno = error;
  return ok;
}

#pragma once
// What the two file crypt tools share: chunked reading, owner-only output
// files, progress messages and the settings they read.
#include <QFile>
#include <QString>
#include <cstdint>

class I_KWCommandReceive;

inline constexpr qint64 kCryptChunk = 32768;
inline constexpr uint32_t kCryptProgressCommand = 10002;
inline constexpr uint32_t kDecryptProgressCommand = 10003;

// Reads until the buffer is full or the file ends, so only the file's last
// chunk is ever short; -1 on a read error.
qint64 ReadChunk(QFile& file, uint8_t* buffer, qint64 size);

// Opens for writing, created or truncated, readable and writable by the owner only.
bool OpenOwnerOnly(QFile& file);

// Hands a progress message (done, total as two unsigned 64-bit fields) straight
// to the receiver; nothing without one.
void SendCryptProgress(I_KWCommandReceive* receiver, uint32_t commandId, uint64_t done, uint64_t total);

// A setting of the application centre; empty while there is none.
QString CryptSetting(const QString& key);

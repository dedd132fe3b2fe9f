#pragma once
// What the two file crypt tools share: chunked reading, owner-only output
// files, progress messages and the settings they read.
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

#include "agent/foundation/KWCommandIDs.h"
#include "agent/protocol/Des3Context.h"

class I_KWCommandReceive;

inline constexpr qint64 kCryptChunk = 32768;
inline constexpr uint32_t kCryptProgressCommand = CMD_TOOL_ENCRYPT_PROGRESS;
inline constexpr uint32_t kDecryptProgressCommand = CMD_TOOL_DECRYPT_PROGRESS;

// Reads until the buffer is full or the file ends, so only the file's last
// chunk is ever short; -1 on a read error.
qint64 ReadChunk(QFile& file, uint8_t* buffer, qint64 size);

// Whether the source opens for reading; when not, logged as "<where> >> can't
// open source file for read only".
bool SourceReadable(const QString& source, const QString& where);

// Reads the next chunk and pads it with zeros to whole 8-byte blocks, `length`
// receiving the padded size; the bytes read, 0 at the end, -1 on a read error.
qint64 ReadPaddedChunk(QFile& file, uint8_t* chunk, size_t& length);

// The cipher of crypt type 1 (ECB) or 2 (CBC, its IV set for the direction: 1
// encrypts, 0 decrypts) under a 16-byte key; null when the cipher cannot be set
// up, and a wrong type or key logged as "<where> >> bad crypto version".
std::unique_ptr<Des3Context> NewFileCipher(const uint8_t* key, int keyLength, int cryptType,
                                           int direction, const QString& where);

// Hands a progress message (done, total as two unsigned 64-bit fields) straight
// to the receiver; nothing without one.
void SendCryptProgress(I_KWCommandReceive* receiver, uint32_t commandId, uint64_t done, uint64_t total);

// A setting of the application centre; empty while there is none.
QString CryptSetting(const QString& key);

#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320) of a text, written
// "$%08X". The text form names pipe links and record identifiers, so both ends
// must feed it the same bytes: the text's Latin-1 bytes.
#include <QString>
#include <cstddef>
#include <cstdint>

QString CrcOfString(const QString& text);

// "$" and the eight upper-case hexadecimal digits of a finished CRC.
QString CrcText(uint32_t crc);

// The running CRC over a block of bytes, without the final XOR's bookkeeping:
// start with 0xFFFFFFFF, fold every block, XOR the result with 0xFFFFFFFF.
uint32_t CrcFold(uint32_t crc, const unsigned char* data, size_t size);

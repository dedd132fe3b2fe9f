#pragma once
// Encryption of memory blocks under a key of the toolkit's own (crypt versions
// 0 to 2) or under the machine-bound key (crypt version 3). An encrypted buffer
// is an 8-byte clear header (tag of kind 6 whose version is the crypt version,
// plain length: little-endian for crypt version 1, big-endian for the others)
// followed by the plain bytes, zero-padded to a multiple of 8 and
// encrypted block by block with two-key triple DES.
#include <QByteArray>
#include <QString>
#include <cstdint>

class CustoSettings;

// The caller releases the buffers that CryptBuffer and DeCryptBuffer return with delete[].
void CryptBuffer(const uint8_t* plain, uint32_t length, uint8_t** out, uint32_t* outLength, int cryptVersion);
void DeCryptBuffer(const uint8_t* bytes, uint32_t length, uint8_t** out, uint32_t* outLength);
void CryptString(const QString& text, uint8_t** out, uint32_t* outLength, int cryptVersion);
QString DeCryptString(const uint8_t* bytes, uint32_t length);

// The toolkit key is a setting: the custom setting "CRYPT_TOOLKIT_KEY" (32
// hexadecimal digits, K1 then K2) replaces the built-in default value, which
// keeps reading buffers that earlier versions wrote.
QByteArray ToolkitCryptKey();
// False, and the key unchanged, unless the text is 32 hexadecimal digits.
bool SetToolkitCryptKey(const QString& hexKey);
// Restores the built-in default value.
void ResetToolkitCryptKey();
// Applies the custom setting when present; false when it is present but unusable.
bool ApplyCryptSettings(const CustoSettings* settings);

// The key derived from a machine identifier text (crypt version 3).
QByteArray MachineCryptKey(const QString& machineId);

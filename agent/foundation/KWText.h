#pragma once
// The toolkit's common number, flag, text, size and crypt-name forms. Several of
// them end up in files, records and messages, so their exact output matters.
#include <QString>
#include <cstdint>

// Numbers and flags.
QString NumberToString(uint64_t value);
int64_t StringToInt64(const QString& text);
QString DoubleToString(double value);
double StringToDouble(const QString& text);
bool IsInteger(const QString& text);
QString BoolToString(bool value);
bool StringToBool(const QString& text);
uint64_t NextSequenceNumber();

// Texts.
QString ReplaceAll(const QString& text, const QString& from, const QString& to);
QString StripTrailing(const QString& text, const QString& suffix);
QString TrimBlanks(const QString& text);
QString TrimLineEnds(QString& text);
QString Utf8ToHex(const QString& text);
QString HexToUtf8(const QString& text);
// Newly allocated NUL-terminated copies; the caller releases them with delete[].
char* ToUtf8CString(const QString& text);
char* ToLocal8BitCString(const QString& text);
// The user's text for a built-in one: the setting "IDTS_" + text when it holds one.
QString Translate(const char* text);

// Sizes: number, one space, French byte unit.
QString SizeText(uint64_t bytes, int32_t kind);
QString SizeRatioText(uint64_t used, uint64_t total);

// Crypt types of the crypt tools.
QString CryptTypeName(int32_t code);
int32_t CryptTypeFromName(const QString& name);
// Size of a file once encrypted with a crypt type: types 1 and 2 pad to the next
// multiple of 8 (a full block more when already aligned) and add the 12-byte
// header; other types leave the size as it is.
uint64_t CryptedSize(uint64_t plainSize, int32_t cryptType);
// The same for the crypt type named by the setting "crypto_type" (none without
// an application centre).
uint64_t CryptedSize(uint64_t plainSize);

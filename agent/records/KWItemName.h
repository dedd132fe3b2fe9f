#pragma once
// Item names and listing paths that come from outside (a mail subject, a
// service listing) before they name a place on disk or in a vault.
#include <QString>

// A single path component made from any text: path separators, control
// characters and the names "." and ".." become "_", and the name is cut to at
// most maxBytes UTF-8 bytes on a character boundary.
QString SafeItemName(const QString& text, int maxBytes);

// True when a listing's item path stays inside the listed folder: no "." or ".."
// component, no backslash and no NUL.
bool IsSafeListingPath(const QString& path);

// A signed number as the record texts write it: sign-extended to 64 bits and
// written unsigned, so -1 reads 18446744073709551615.
QString SignedNumberText(int64_t value);

#pragma once
#include <QString>

// Decimal text of the 37-multiplier hash of a text; the machine identifier that
// the machine-bound encryption key is derived from is made with it.
QString HashText37(const QString& text);

#pragma once

#include <QByteArray>
#include <QVariant>

// How JSON text becomes the value of a shared variable, the one rule for every
// place that turns JSON into variables: an integer becomes an int where it
// fits, else a qlonglong (a double beyond that); any other number a double; a
// string a QString; true and false a bool; null an invalid QVariant; an object
// a QVariantMap; an array a QVariantList.
//
// Strings may hold raw control characters (clients send them unescaped) and
// the escapes \" \\ \/ \b \f \n \r \t and \uXXXX (surrogate pairs joined, a
// lone surrogate read as U+FFFD); bytes that are not UTF-8 read as U+FFFD.
class JsonReader {
 public:
  // The value of a UTF-8 JSON text: one value with white space around it.
  // `ok` tells a text that is no JSON (an invalid QVariant then) from null.
  static QVariant Read(const QByteArray& utf8, bool* ok = nullptr);

  // Nesting deeper than this is refused, so that no text can exhaust the stack.
  static constexpr int kMaxDepth = 256;
};

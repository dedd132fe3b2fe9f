#pragma once
// The client library's JSON string texts: the escape table of its requests
// and the decoding of the strings its replies carry.
#include <string>
#include <string_view>

namespace loomapi {

// The text in double quotes, with backslash, double quote, slash, backspace,
// form feed, line feed, carriage return and tab escaped; every other byte as it is.
std::string StringToJson(std::string_view text);
// The same, appended to `out`.
void AppendJson(std::string& out, std::string_view text);
// The same into room of JsonRoom(text.size()) bytes; the end of what was written.
constexpr size_t JsonRoom(size_t size) { return 2 * size + 2; }
char* WriteJson(char* out, std::string_view text);

// Drops the first and the last character and decodes the escapes of the table
// and \uXXXX (two bytes when the high byte is not zero, else one). At an escape
// it cannot read, decoding stops and the rest is copied as it is.
std::string JsonToString(std::string_view json);
// The same into `out`, which has room for json.size() bytes (the decoded text
// is never longer); its length.
size_t DecodeJsonString(std::string_view json, char* out);

}  // namespace loomapi

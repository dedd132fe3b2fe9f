// The client's texts: its JSON string escapes and the way it reads replies and
// notifications, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "loom/api/JsonText.h"
#include "loom/api/PeerRegistry.h"
#include "loom/api/RemoteDataPeer.h"

namespace {

using loomapi::JsonToString;
using loomapi::RemoteDataPeer;
using loomapi::StringToJson;

TEST(ClientText, StringsTravelThroughTheEscapeTable) {
  EXPECT_EQ(StringToJson("a\tb"), "\"a\\tb\"");
  // The slash is escaped too, while a control character without a short escape, such as 0x01, and
  // the bytes of UTF-8 text pass unchanged.
  EXPECT_EQ(StringToJson("\\\"/\b\f\n\r\t\x01\xc3\xa9"), "\"\\\\\\\"\\/\\b\\f\\n\\r\\t\x01\xc3\xa9\"");
  struct Case {
    std::string json, text;
  } cases[] = {
      {"\"x\\qy\"", "x\\qy"},            // an unknown escape stops decoding there
      {"\"\\u0041\"", "A"},
      {"\"\\u20ac\"", std::string("\x20\xac")},
      {"\"a\\u12\"", "a\\u12"},          // too short
      {"\"a\\u12zz\\n\"", "a\\u12zz\\n"},  // not hexadecimal: the rest stays
      {"\"end\\\"", "end\\"},            // a backslash at the very end
      {"\"\\\\\\/\\b\"", "\\/\b"},
      {"x", ""},
      {"", ""},
      {"ab", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonToString(c.json), c.text) << c.json;
}

TEST(ClientText, RepliesAndMembersAreReadAsWholeValues) {
  EXPECT_EQ(RemoteDataPeer::ExtractReturnValue("{\"Return\": 42}"), "42");
  EXPECT_EQ(RemoteDataPeer::ExtractReturnValue("{\"Return\": }"), "");
  EXPECT_EQ(RemoteDataPeer::ExtractReturnValue(""), "");
  struct Case {
    // The value must come out whole: brackets and escaped quotes inside a string do not end it, so
    // the "}" in {"k": {"x": "}"}} is passed over. A member without a value, or with a bracket
    // that is not closed, counts as not found.
    std::string text, value;
    bool found;
  } json[] = {
      {R"({"identifier": "a", "value": 5})", "5", true},
      {R"({"identifier": "a", "value": "x\"y}"})", R"("x\"y}")", true},
      {R"({"identifier": "a", "value": {"k": {"x": "}"}}})", R"({"k": {"x": "}"}})", true},
      {R"({"identifier": "a", "value": ["a", [1]]})", R"(["a", [1]])", true},
      {R"({"identifier": "a", "value":true})", "true", true},
      {R"({"identifier": "a", "value": })", "", false},
      {R"({"identifier": "a", "value": {"open": [1})", "", false},
      {R"({"identifier": "a"})", "", false},
  };
  for (const Case& c : json) {
    std::string value;
    EXPECT_EQ(RemoteDataPeer::ExtractJsonMember(c.text, "value", value), c.found) << c.text;
    // After a failed search the content of the output string is left open.
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  std::string s;
  EXPECT_TRUE(RemoteDataPeer::ExtractStringMember(R"({"identifier": "@A\\B:c\"d", "v": 1})",
                                                  "identifier", s));
  // The escapes are decoded: the doubled backslash becomes one and the escaped quote a plain one.
  EXPECT_EQ(s, "@A\\B:c\"d");
  // An empty string counts as missing, just like a value that is no string.
  EXPECT_FALSE(RemoteDataPeer::ExtractStringMember(R"({"identifier": ""})", "identifier", s));
  EXPECT_FALSE(RemoteDataPeer::ExtractStringMember(R"({"identifier": 5})", "identifier", s));
  // Blanks and a sign may come first, and reading ends at the first other character. A quoted
  // number gives 0, and one too large for an int gives the largest int.
  EXPECT_EQ(RemoteDataPeer::ReadDecimal("  -12x"), -12);
  EXPECT_EQ(RemoteDataPeer::ReadDecimal("\"7\""), 0);
  EXPECT_EQ(RemoteDataPeer::ReadDecimal("99999999999"), 2147483647);
}

TEST(ClientText, NotificationsAreAnsweredByTheirShape) {
  std::string prefix = R"({"LoomApi": "OperateRemoteDataPeer", "Data": )";
  std::string foreign = "1.0000002A";
  std::string mine = loomapi::makePeerHandle(0x2A);
  EXPECT_EQ(mine, std::to_string(::getpid()) + ".0000002A");
  EXPECT_EQ(loomapi::parsePeerHandle(mine), 0x2Au);
  EXPECT_EQ(loomapi::parsePeerHandle(foreign), 0u);
  // A ninth hex digit spoils the handle. The result 0 stands for a text that names no peer of this
  // process.
  EXPECT_EQ(loomapi::parsePeerHandle(mine + "0"), 0u);
  struct Case {
    // The first check that fails decides the reply. Without the identifying parts the answer is a
    // bare false; then a missing handle, action, identifier or value is named. A handle must be
    // valid just for "Notify", so "Other" with handle "h" gives true. The handle called mine is
    // well formed, but no peer is registered under it, so it is refused like the foreign one.
    std::string text, reply;
  } cases[] = {
      {"{}", R"({"Return": false})"},
      {prefix + R"({"Handle": "x"}})", R"({"Return": false})"},
      {prefix + R"({"Action": "Notify", "Parameters": {"identifier": "@a:b", "value": 1}}})",
       R"({"Return": false, "Details": "'Handle' not found."})"},
      {prefix + R"({"Handle": "h", "Parameters": {"identifier": "@a:b", "value": 1}}})",
       R"({"Return": false, "Details": "'Action' not found."})"},
      {prefix + R"({"Handle": "h", "Action": "Notify", "Parameters": {"value": 1}}})",
       R"({"Return": false, "Details": "'identifier' not found."})"},
      {prefix + R"({"Handle": "h", "Action": "Notify", "Parameters": {"identifier": "@a:b"}}})",
       R"({"Return": false, "Details": "'value' not found."})"},
      {prefix + R"({"Handle": ")" + foreign +
           R"(", "Action": "Notify", "Parameters": {"identifier": "@a:b", "value": 1}}})",
       R"({"Return": false, "Details": "'Handle' was invalid."})"},
      {prefix + R"({"Handle": ")" + mine +
           R"(", "Action": "Notify", "Parameters": {"identifier": "@a:b", "value": 1}}})",
       R"({"Return": false, "Details": "'Handle' was invalid."})"},
      {prefix + R"({"Handle": "h", "Action": "Other", "Parameters": {"identifier": "@a:b", "value": 1}}})",
       R"({"Return": true})"},
  };
  // The text is printed on failure to tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(RemoteDataPeer::OnNotifyMessage(c.text), c.reply) << c.text;
}

}  // namespace

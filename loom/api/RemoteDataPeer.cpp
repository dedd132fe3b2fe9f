/*
 * Speaks for one remote data peer to the framework's server: each operation is written as JSON
 * text, sent over KELIPC, and answered by a text that is compared or cut by position instead of
 * being parsed. In the other direction the pump thread receives notifications, finds the peer
 * through the handle text in the message, and runs the callbacks subscribed to the identifier. The
 * pump pointer is atomic, the subscription table has a recursive mutex, and each thread keeps its
 * own message and request buffer. Connect comes first, since it starts the pump and announces the
 * handle to the server.
 */
#include "loom/api/RemoteDataPeer.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "loom/api/JsonText.h"
#include "loom/api/PeerRegistry.h"
#include "platform/Session.h"

namespace loomapi {
namespace {

// Replies are compared with this text byte for byte, so the space after the colon matters. Up to
// the value there are 11 characters, and one brace follows it, which is where the 11 and 12 used
// on replies below come from.
const std::string kSuccess = "{\"Return\": true}";
const std::string kFailure = "{\"Return\": false}";
const std::string kNotifyPrefix = "{\"LoomApi\": \"OperateRemoteDataPeer\", \"Data\": ";

// The details are pasted in unescaped, so they must hold no double quote or backslash; the callers
// quote names with single quotes for that reason.
std::string Refusal(const char* details) {
  return std::string("{\"Return\": false, \"Details\": \"") + details + "\"}";
}

// The index of the quote that closes the string opening at `open`, or npos.
size_t ClosingQuote(const std::string& text, size_t open) {
  // The character after a backslash is skipped, so an escaped quote does not end the string: in
  // "a\"b" with the opening quote at 0, the result is 5.
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i;
  }
  return std::string::npos;
}

// The index of the bracket that closes the one at `open` (strings skipped), or npos.
size_t MatchingBracket(const std::string& text, size_t open) {
  // A stack of the closing brackets still due. In [{"a":"]"}] the bracket inside the string is
  // passed over and the result is 10; a wrong closer, as in [}, gives npos at once.
  std::vector<char> expected;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = ClosingQuote(text, i);
      if (i == std::string::npos) return i;
    } else if (c == '{' || c == '[') {
      expected.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (expected.empty() || expected.back() != c) return std::string::npos;
      expected.pop_back();
      if (expected.empty()) return i;
    }
  }
  return std::string::npos;
}

// The cast is needed because isspace is undefined for negative char values, which bytes of
// non-ASCII text can be.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string loomChannelName(int sessionId, int channelId) {
  uint32_t session = static_cast<uint32_t>(sessionId);
  // Session -1 stands for the session of this process; if that cannot be found, the name ends in
  // 4294967295. Channel 3 and session 2 give "KEL_LOOM.3.2".
  if (sessionId == -1 && !plat::ProcessSessionId(session)) session = 4294967295u;
  return "KEL_LOOM." + std::to_string(channelId) + "." + std::to_string(session);
}

RemoteDataPeer::RemoteDataPeer(uint32_t number, std::string serverChannel)
    : number_(number), handleText_(makePeerHandle(number)), serverChannel_(std::move(serverChannel)) {}

// The pump is stopped before the mutex is taken, because a callback on the pump thread holds that
// mutex while it runs.
RemoteDataPeer::~RemoteDataPeer() {
  StopPump();
  boost::lock_guard<boost::recursive_mutex> lock(subscriptionMutex_);
  subscriptions_.clear();
}

KELIPCPump RemoteDataPeer::CurrentPump() { return pump_.load(std::memory_order_acquire); }

void RemoteDataPeer::StopPump() {
  // The exchange hands the pump to one caller only, so a second stop, such as the destructor's
  // after PeerRegistry::Remove, finds null and does nothing.
  if (KELIPCPump pump = pump_.exchange(nullptr, std::memory_order_acq_rel))
    KELIPCStopMessagePumpInThread(pump);
}

// ---- requests ---------------------------------------------------------------

namespace {

// The message a thread sends its requests with, made once and kept: its reply's
// room serves the next request. Taken while a request is on its way, so that
// a request sent meanwhile on the same thread makes its own.
class ThreadMessage {
 public:
  ~ThreadMessage() {
    if (message_) KELIPCDeleteMessage(message_);
  }
  // Leaves message_ null while the caller has the message, which is what makes a nested request
  // create its own. Returns null when no message can be created.
  KELIPCMessage Take() {
    KELIPCMessage message = message_;
    message_ = nullptr;
    if (!message && KELIPCCreateMessage(&message) != 0) return nullptr;
    return message;
  }
  // After a nested request the slot may already be filled; the message given back last is then
  // deleted, so a thread keeps at most one.
  void GiveBack(KELIPCMessage message) {
    // A large reply's room is not kept.
    if (message_ || KELIPCMessageGetResponseDataSize(message) > 4096)
      KELIPCDeleteMessage(message);
    else
      message_ = message;
  }

 private:
  KELIPCMessage message_ = nullptr;
};

// What a thread keeps from one request to the next: its message, and the
// buffer of a request text.
struct ThreadState {
  ThreadMessage message;
  std::string request;
};

// Not inlined: its address is then found once per request, not again at each use.
[[gnu::noinline]] ThreadState& TheThreadState() {
  // Destroyed when the thread ends, which also deletes the kept message.
  thread_local ThreadState state;
  return state;
}

}  // namespace

// Sends the text and calls read exactly once on every path, with an empty view when no message
// could be made, the sending failed or the reply has no data. The view points into the message's
// own reply room, so read must copy what it wants to keep.
template <typename Read>
void RemoteDataPeer::Exchange(const std::string& text, Read read) {
  ThreadMessage& kept = TheThreadState().message;
  KELIPCMessage message = kept.Take();
  if (!message) {
    read(std::string_view());
    return;
  }
  // Loaded once, so that the test and the call use the same pump. A peer without a pump sends by
  // the plain call.
  KELIPCPump pump = CurrentPump();
  unsigned int size = static_cast<unsigned int>(text.size());
  int rc = pump ? KELIPCSendMessageFromPump(pump, serverChannel_.c_str(), 1, text.data(), size,
                                            message)
                : KELIPCSendMessage(serverChannel_.c_str(), 1, text.data(), size, message);
  std::string_view reply;
  if (rc == 0) {
    const void* data = KELIPCMessageGetResponseData(message);
    if (data)
      reply = std::string_view(static_cast<const char*>(data),
                               KELIPCMessageGetResponseDataSize(message));
  }
  // Must come before GiveBack, which may delete the message the view points into.
  read(reply);
  kept.GiveBack(message);
}

std::string RemoteDataPeer::SendRequest(const std::string& text) {
  std::string reply;
  Exchange(text, [&](std::string_view r) { reply.assign(r); });
  return reply;
}

// Wraps the data, pasted in as it is, in the outer object; the last brace closes that object. The
// data must therefore be complete JSON.
std::string RemoteDataPeer::SendOperateRequest(const std::string& data) {
  static constexpr std::string_view kHead = "{\"LoomApi\": \"OperateRemoteDataPeer\", \"Data\": ";
  std::string text;
  text.reserve(kHead.size() + data.size() + 1);
  text += kHead;
  text += data;
  text += '}';
  return SendRequest(text);
}

// The action is encoded here, but the parameters must already be JSON. The handle text needs no
// escaping: it consists of digits, a dot and hexadecimal letters.
std::string RemoteDataPeer::Operate(const std::string& action, const std::string& parameters) {
  static constexpr std::string_view kHandle = "{\"Handle\": \"";
  static constexpr std::string_view kAction = "\", \"Action\": ";
  static constexpr std::string_view kParameters = ", \"Parameters\": ";
  const std::string actionJson = StringToJson(action);
  std::string data;
  data.reserve(kHandle.size() + handleText_.size() + kAction.size() + actionJson.size() +
               kParameters.size() + parameters.size() + 1);
  data += kHandle;
  data += handleText_;
  data += kAction;
  data += actionJson;
  data += kParameters;
  data += parameters;
  data += '}';
  return SendOperateRequest(data);
}

// With a null clientChannel no pump is started, and requests go out by the plain call. Otherwise
// the pump runs before the server hears of the handle, so it is there for the first notification.
// If the server refuses, the pump keeps running until StopPump or the destructor.
bool RemoteDataPeer::Connect(const char* clientChannel) {
  if (clientChannel) {
    KELIPCPump pump = nullptr;
    // No context pointer is passed: NotifyPumpCallback is static and finds the peer by the handle
    // in the message, so a notification for a removed peer meets no dangling address.
    if (KELIPCRunMessagePumpInThread(&pump, clientChannel, NotifyPumpCallback, nullptr) != 0)
      return false;
    pump_.store(pump, std::memory_order_release);
  }
  return IsSuccess(SendRequest("{\"LoomApi\": \"CreateRemoteDataPeer\", \"Data\": {\"Handle\": \"" +
                               handleText_ + "\"}}"));
}

// No message is passed for the reply, so true means only that the request was sent without error,
// not that the server agreed.
bool RemoteDataPeer::Disconnect() {
  std::string text =
      "{\"LoomApi\": \"DeleteRemoteDataPeer\", \"Data\": {\"Handle\": \"" + handleText_ + "\"}}";
  KELIPCPump pump = CurrentPump();
  unsigned int size = static_cast<unsigned int>(text.size());
  int rc = pump ? KELIPCSendMessageFromPump(pump, serverChannel_.c_str(), 1, text.data(), size,
                                            nullptr)
                : KELIPCSendMessage(serverChannel_.c_str(), 1, text.data(), size, nullptr);
  return rc == 0;
}

std::string RemoteDataPeer::GetValueReply(const std::string& identifier,
                                          const std::string& defaultJson) {
  static constexpr std::string_view kIdentifier = "{\"identifier\": ";
  static constexpr std::string_view kDefault = ", \"defaultValue\": ";
  static constexpr std::string_view kNull = "null";
  const std::string identifierJson = StringToJson(identifier);
  // An empty default would leave the JSON without a value, so it is sent as null.
  const std::string_view value = defaultJson.empty() ? kNull : std::string_view(defaultJson);
  std::string parameters;
  parameters.reserve(kIdentifier.size() + identifierJson.size() + kDefault.size() + value.size() +
                     1);
  parameters += kIdentifier;
  parameters += identifierJson;
  parameters += kDefault;
  parameters += value;
  parameters += '}';
  return Operate("GetValue", parameters);
}

std::string RemoteDataPeer::GetValue(const std::string& identifier, const std::string& defaultJson) {
  return ExtractReturnValue(GetValueReply(identifier, defaultJson));
}

int RemoteDataPeer::GetValueInt(const std::string& identifier, int defaultValue) {
  return ReadDecimal(GetValue(identifier, std::to_string(defaultValue)));
}

// Returns a new[] array that the caller owns. The reply {"Return": "abc"} has 17 characters; 5 are
// taken from position 11, giving "abc" with its quotes, which is then decoded.
char* RemoteDataPeer::GetValueString(std::string_view identifier, std::string_view defaultText) {
  // The request of GetValueReply written in one piece, into the thread's own
  // buffer: the most frequent request of the library's clients.
  static constexpr std::string_view kHead =
      "{\"LoomApi\": \"OperateRemoteDataPeer\", \"Data\": {\"Handle\": \"";
  static constexpr std::string_view kAction =
      "\", \"Action\": \"GetValue\", \"Parameters\": {\"identifier\": ";
  static constexpr std::string_view kDefault = ", \"defaultValue\": ";
  static constexpr std::string_view kEnd = "}}}";
  std::string& text = TheThreadState().request;
  // Sized for the longest form, then cut to what was written.
  text.resize(kHead.size() + handleText_.size() + kAction.size() + JsonRoom(identifier.size()) +
              kDefault.size() + JsonRoom(defaultText.size()) + kEnd.size());
  // Writes through a bare pointer with no bounds check, so each part put below must also be
  // counted in the resize above.
  char* out = text.data();
  auto put = [&out](std::string_view part) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  put(kHead);
  put(handleText_);
  put(kAction);
  out = WriteJson(out, identifier);
  put(kDefault);
  out = WriteJson(out, defaultText);
  put(kEnd);
  text.resize(static_cast<size_t>(out - text.data()));
  // Filled inside the reader; as Exchange calls it even on failure, the result is never null on
  // return. A failed request gives an empty text.
  char* result = nullptr;
  auto copy = [&result](std::string_view bytes) {
    result = new char[bytes.size() + 1];
    std::memcpy(result, bytes.data(), bytes.size());
    result[bytes.size()] = '\0';
  };
  Exchange(text, [&](std::string_view reply) {
    // The reply's value read in place, as ExtractReturnValue cuts it out.
    const std::string_view value =
        reply.size() <= 12 ? std::string_view() : reply.substr(11, reply.size() - 12);
    // A string is decoded; a null value gives the default; any other value
    // (a number, a boolean, an object) keeps its JSON text.
    if (value.empty()) {
      copy(value);
    } else if (value[0] == '"') {
      // Decoded straight into the caller's copy: never longer than its JSON.
      result = new char[value.size() + 1];
      result[DecodeJsonString(value, result)] = '\0';
    } else if (value == "null") {
      copy(defaultText);
    } else {
      copy(value);
    }
  });
  // Clearing would keep the capacity; swapping with a temporary gives the memory back.
  if (text.capacity() > 4096) std::string().swap(text);  // an idle thread keeps little
  return result;
}

// valueJson is pasted in unescaped and must be complete JSON, which is why SetValueString encodes
// its text first.
bool RemoteDataPeer::SetValue(const std::string& identifier, const std::string& valueJson) {
  return IsSuccess(Operate(
      "SetValue", "{\"identifier\": " + StringToJson(identifier) + ", \"value\": " + valueJson + "}"));
}

bool RemoteDataPeer::SetValueInt(const std::string& identifier, int value) {
  return SetValue(identifier, std::to_string(value));
}

bool RemoteDataPeer::SetValueString(const std::string& identifier, const std::string& value) {
  return SetValue(identifier, StringToJson(value));
}

bool RemoteDataPeer::IncreaseValue(const std::string& identifier) {
  return IsSuccess(Operate("IncreaseValue", "{\"identifier\": " + StringToJson(identifier) + "}"));
}

// The JSON goes in as given, and the result is the JSON text of the returned value, still quoted
// if it is a string.
std::string RemoteDataPeer::SendCustomData(const std::string& json) {
  return ExtractReturnValue(SendRequest("{\"LoomApi\": \"CustomData\", \"Data\": " + json + "}"));
}

// ---- subscriptions ------------------------------------------------------------
// The table is changed under its mutex, but no request is sent while holding
// it: a callback running on the pump thread holds it, and a request may wait
// for the server, which may be waiting for that very pump.

bool RemoteDataPeer::Subscribe(const std::string& identifier, LoomApiSubscribeCallback callback) {
  bool ask;
  {
    boost::lock_guard<boost::recursive_mutex> lock(subscriptionMutex_);
    auto& callbacks = subscriptions_[identifier];
    callbacks.insert(callback);
    // The server is asked only when the identifier has a single callback; further ones share that
    // subscription. The callback is entered before the request, so a notification that arrives
    // while the request is under way already finds it.
    ask = callbacks.size() == 1;
  }
  if (!ask) return true;
  if (IsSuccess(Operate("Subscribe", "{\"identifier\": " + StringToJson(identifier) + "}")))
    return true;
  // The lock was released during the request, so the entry is looked up again: another thread may
  // have changed or removed it.
  boost::lock_guard<boost::recursive_mutex> lock(subscriptionMutex_);
  auto it = subscriptions_.find(identifier);
  if (it != subscriptions_.end()) {
    it->second.erase(callback);
    if (it->second.empty()) subscriptions_.erase(it);
  }
  return false;
}

// The server is told only when the last callback of the identifier goes. An unknown identifier, or
// callbacks that remain, count as success without a request.
bool RemoteDataPeer::Unsubscribe(const std::string& identifier, LoomApiSubscribeCallback callback) {
  {
    boost::lock_guard<boost::recursive_mutex> lock(subscriptionMutex_);
    auto it = subscriptions_.find(identifier);
    if (it == subscriptions_.end()) return true;
    it->second.erase(callback);
    if (!it->second.empty()) return true;
    subscriptions_.erase(it);
  }
  return IsSuccess(Operate("Unsubscribe", "{\"identifier\": " + StringToJson(identifier) + "}"));
}

bool RemoteDataPeer::UnsubscribeCallback(LoomApiSubscribeCallback callback) {
  std::map<std::string, std::set<LoomApiSubscribeCallback>> copy;
  {
    boost::lock_guard<boost::recursive_mutex> lock(subscriptionMutex_);
    // Works on a copy because Unsubscribe erases entries, which would invalidate the iterator, and
    // because the mutex must not be held while it sends.
    copy = subscriptions_;
  }
  bool all = true;
  // Unsubscribe stands before the && so that it still runs after an earlier failure.
  for (const auto& [identifier, callbacks] : copy)
    if (callbacks.count(callback)) all = Unsubscribe(identifier, callback) && all;
  return all;
}

// ---- notifications --------------------------------------------------------------

int RemoteDataPeer::NotifyPumpCallback(KELIPCPump, int type, const void* data, unsigned int size,
                                       KELIPCMessage message, void*) {
  // Type 1 is also the type this class sends its own requests with; others are turned away unread.
  if (type != 1) return -2;
  std::string text(static_cast<const char*>(data), data ? size : 0);
  std::string reply = OnNotifyMessage(text);
  KELIPCMessageSetResponseData(message, reply.data(), static_cast<unsigned int>(reply.size()));
  return 0;
}

// Relies on the exact layout of the message. The prefix and the last brace are cut off to leave
// the data object; everything after "Parameters": in it, less one more brace, is the parameters
// object, so Parameters must be the last member. From data ending in "Parameters": {"identifier":
// "a", "value": 5}} the parameters become {"identifier": "a", "value": 5}.
std::string RemoteDataPeer::OnNotifyMessage(const std::string& text) {
  if (text.compare(0, kNotifyPrefix.size(), kNotifyPrefix) != 0 ||
      text.size() <= kNotifyPrefix.size())
    return kFailure;
  std::string data = text.substr(kNotifyPrefix.size(), text.size() - kNotifyPrefix.size() - 1);
  static const std::string kParameters = "\"Parameters\": ";
  size_t at = data.find(kParameters);
  if (at == std::string::npos) return kFailure;
  std::string parameters = data.substr(at + kParameters.size());
  if (!parameters.empty()) parameters.pop_back();

  std::string handle, action, identifier, value;
  if (!ExtractStringMember(data, "Handle", handle)) return Refusal("'Handle' not found.");
  if (!ExtractStringMember(data, "Action", action)) return Refusal("'Action' not found.");
  if (!ExtractStringMember(parameters, "identifier", identifier))
    return Refusal("'identifier' not found.");
  if (!ExtractJsonMember(parameters, "value", value)) return Refusal("'value' not found.");
  // Other actions are acknowledged without effect, though only after the member checks above.
  if (action != "Notify") return kSuccess;
  // Held until the callbacks are done: a peer removed meanwhile is freed after them.
  std::shared_ptr<RemoteDataPeer> peer = PeerRegistry::Instance().FindByHandleText(handle);
  if (!peer) return Refusal("'Handle' was invalid.");
  peer->DispatchNotification(identifier, value);
  return kSuccess;
}

void RemoteDataPeer::DispatchNotification(const std::string& identifier, const std::string& value) {
  // Held while the callbacks run, so that Subscribe and Unsubscribe on other
  // threads wait for them; recursive, so that a callback may change its own
  // peer's subscriptions.
  boost::lock_guard<boost::recursive_mutex> lock(subscriptionMutex_);
  auto it = subscriptions_.find(identifier);
  if (it == subscriptions_.end()) return;
  // Copied because a callback may unsubscribe and so change or erase the set being walked. A
  // callback removed by an earlier one in the same round still runs. The texts passed are valid
  // only during the call.
  std::set<LoomApiSubscribeCallback> callbacks = it->second;
  for (LoomApiSubscribeCallback callback : callbacks) callback(identifier.c_str(), value.c_str());
}

// ---- text helpers -------------------------------------------------------------------

bool RemoteDataPeer::IsSuccess(const std::string& reply) { return reply == kSuccess; }

// Cuts out what lies between the 11 leading characters and the closing brace: {"Return": 42} gives
// 42. A reply of 12 characters or fewer has no room for a value and gives an empty text.
std::string RemoteDataPeer::ExtractReturnValue(const std::string& reply) {
  if (reply.size() <= 12) return std::string();
  return reply.substr(11, reply.size() - 12);
}

// Searches for the first match of the name with exactly one space after the colon. The pattern
// ends with the opening quote, hence the -1 that finds it. An empty string counts as not found.
bool RemoteDataPeer::ExtractStringMember(const std::string& text, const std::string& name,
                                         std::string& value) {
  std::string pattern = "\"" + name + "\": \"";
  size_t at = text.find(pattern);
  if (at == std::string::npos) return false;
  size_t open = at + pattern.size() - 1;
  size_t close = ClosingQuote(text, open);
  if (close == std::string::npos || close == open + 1) return false;
  value = JsonToString(std::string_view(text).substr(open, close - open + 1));
  return true;
}

// Yields the value's raw JSON text, with strings still quoted and escaped, which is the form the
// subscribers receive. Unlike ExtractStringMember, it accepts any blanks after the colon.
bool RemoteDataPeer::ExtractJsonMember(const std::string& text, const std::string& name,
                                       std::string& value) {
  std::string pattern = "\"" + name + "\":";
  size_t at = text.find(pattern);
  if (at == std::string::npos) return false;
  size_t begin = at + pattern.size();
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end) return false;
  std::string rest = text.substr(begin, end - begin);
  size_t last;
  if (rest[0] == '"') {
    last = ClosingQuote(rest, 0);
  } else if (rest[0] == '{' || rest[0] == '[') {
    last = MatchingBracket(rest, 0);
  } else {
    // A number or word runs up to the next quote or brace: in 5} the stop is 1, last is 0 and the
    // value is 5. A stop of 0 means there is no value.
    size_t stop = rest.find_first_of("\"}");
    last = (stop == std::string::npos ? rest.size() : stop) - 1;
    if (stop == 0) return false;
  }
  if (last == std::string::npos) return false;
  value = rest.substr(0, last + 1);
  return !value.empty();
}

// Reads blanks, a sign and digits, and stops at the first other character: 12.7 gives 12, and a
// text without digits gives 0.
int RemoteDataPeer::ReadDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    // Capping at one above INT_MAX in each step prevents overflow and still leaves room for
    // INT_MIN: -2147483648 comes out exactly, while 2147483648 is lowered to INT_MAX below.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

}  // namespace loomapi

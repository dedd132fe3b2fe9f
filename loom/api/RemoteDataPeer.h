#pragma once
// The client's proxy of one remote data peer: it writes the requests of the
// framework's protocol, sends them to the server's channel, reads the replies
// as text, keeps the subscription callbacks and, with a pump of its own,
// receives the server's notifications and calls the callbacks on that pump's
// thread.
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "foundation/kelipc/KELIPC.h"
#include "loom/api/LoomApi.h"

namespace loomapi {

// "KEL_LOOM.<channel>.<session>"; session -1 is the caller's own session.
std::string loomChannelName(int sessionId, int channelId);

class RemoteDataPeer {
 public:
  RemoteDataPeer(uint32_t number, std::string serverChannel);
  virtual ~RemoteDataPeer();
  RemoteDataPeer(const RemoteDataPeer&) = delete;
  RemoteDataPeer& operator=(const RemoteDataPeer&) = delete;

  virtual std::string Operate(const std::string& action, const std::string& parameters);
  virtual std::string SendOperateRequest(const std::string& data);
  virtual std::string SendRequest(const std::string& text);

  uint32_t Number() const { return number_; }
  const std::string& HandleText() const { return handleText_; }

  // Starts the own pump when a channel is given, then asks the server for the peer.
  bool Connect(const char* clientChannel);
  // Asks the server to delete the peer, without waiting for its answer.
  bool Disconnect();
  // Stops the own pump (from its own thread: once the running callback returns).
  void StopPump();

  std::string GetValue(const std::string& identifier, const std::string& defaultJson);
  int GetValueInt(const std::string& identifier, int defaultValue);
  // The decoded text as a new array (delete[]), the default's text for a null value.
  char* GetValueString(std::string_view identifier, std::string_view defaultText);
  bool SetValue(const std::string& identifier, const std::string& valueJson);
  bool SetValueInt(const std::string& identifier, int value);
  bool SetValueString(const std::string& identifier, const std::string& value);
  bool IncreaseValue(const std::string& identifier);
  std::string SendCustomData(const std::string& json);

  bool Subscribe(const std::string& identifier, LoomApiSubscribeCallback callback);
  bool Unsubscribe(const std::string& identifier, LoomApiSubscribeCallback callback);
  bool UnsubscribeCallback(LoomApiSubscribeCallback callback);

  static int NotifyPumpCallback(KELIPCPump pump, int type, const void* data, unsigned int size,
                                KELIPCMessage message, void* context);
  // The reply to one notification text.
  static std::string OnNotifyMessage(const std::string& text);
  void DispatchNotification(const std::string& identifier, const std::string& value);

  static bool IsSuccess(const std::string& reply);
  static std::string ExtractReturnValue(const std::string& reply);
  // A string member's decoded value, read to its closing (unescaped) quote.
  static bool ExtractStringMember(const std::string& text, const std::string& name,
                                  std::string& value);
  // A member's JSON text: a string to its closing quote, an object or array to
  // its matching bracket, anything else up to the first double quote or "}".
  static bool ExtractJsonMember(const std::string& text, const std::string& name,
                                std::string& value);
  // A decimal integer at the start of the text (after blanks); 0 when none.
  static int ReadDecimal(const std::string& text);

 private:
  // The whole reply to "GetValue".
  std::string GetValueReply(const std::string& identifier, const std::string& defaultJson);
  // Sends a request and hands its reply (empty when the send failed) to
  // `read`, in place in the thread's message, which keeps its room for the
  // thread's next request.
  template <typename Read>
  void Exchange(const std::string& text, Read read);
  KELIPCPump CurrentPump();

  const uint32_t number_;
  // Read at every request: one word, no lock.
  std::atomic<KELIPCPump> pump_{nullptr};
  const std::string handleText_;
  const std::string serverChannel_;
  boost::recursive_mutex subscriptionMutex_;
  std::map<std::string, std::set<LoomApiSubscribeCallback>> subscriptions_;
};

}  // namespace loomapi

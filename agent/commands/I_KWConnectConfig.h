#pragma once

class I_KWConnectReceive;

// The configuration a connection is set up from.
class I_KWConnectConfig {
 public:
  // The kind of connection: 7 is the named-pipe link, the only kind.
  virtual int GetType() = 0;
  // The receiver the connection reports to (not owned by the configuration).
  virtual I_KWConnectReceive* GetReceiver() = 0;
  virtual ~I_KWConnectConfig() = default;
};

inline constexpr int KW_CONNECT_TYPE_PIPE = 7;

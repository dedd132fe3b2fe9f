#pragma once
#include <QString>

#include "agent/commands/I_KWConnectConfig.h"

// The configuration of a pipe link: its receiver, its role and the base name
// both ends derive their pipe names from.
class C_KWConnectConfigPipe : public I_KWConnectConfig {
 public:
  enum Role { ROLE_SERVER = 0, ROLE_CLIENT = 1 };

  // The base name is "$" and the CRC-32 of the link name in eight hex digits.
  C_KWConnectConfigPipe(I_KWConnectReceive* receiver, int role, const QString& linkName);

  int GetType() override { return KW_CONNECT_TYPE_PIPE; }
  I_KWConnectReceive* GetReceiver() override { return m_receiver; }
  int GetRole() const { return m_role; }
  QString GetName() const { return m_name; }

 private:
  I_KWConnectReceive* m_receiver;
  int m_role;
  QString m_name;
};

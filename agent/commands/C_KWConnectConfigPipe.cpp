/*
 * Stores a pipe link's settings, hashing the link name so that equal names give equal base names.
 */
#include "agent/commands/C_KWConnectConfigPipe.h"

#include "agent/commands/C_KWToolCRC.h"

C_KWConnectConfigPipe::C_KWConnectConfigPipe(I_KWConnectReceive* receiver, int role,
                                             const QString& linkName)
    : m_receiver(receiver), m_role(role), m_name(CrcOfString(linkName)) {}

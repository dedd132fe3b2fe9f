#pragma once
// The safe item classes: they act on an Outlook item handed to them with
// "SetItem", read what the object model guards (senders, addresses) and
// write and read messages and contacts as files.
#include "agent/mail/automation/AxDispatch.h"

namespace ax::store {

DispatchPtr MakeSafeMailItem();
DispatchPtr MakeSafeContactItem();

}  // namespace ax::store

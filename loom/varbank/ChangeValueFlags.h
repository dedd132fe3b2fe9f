#pragma once

// The flags of every write to a shared variable.
enum ChangeValueFlags {
  NoChangeValueFlags = 0,
  // The writing peer's own subscriptions are notified too.
  NotifySelf = 1,
  // The write is allowed although another peer owns the variable.
  IgnoreOwnership = 2,
};

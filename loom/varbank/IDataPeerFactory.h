#pragma once

#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/VarbankExport.h"

// The process-wide maker of data peers; it owns the store and the metadata peer.
class VARBANK_EXPORT IDataPeerFactory {
 public:
  virtual ~IDataPeerFactory() {}
  // Null once the store is gone (after DeleteAll). The argument is not read.
  virtual IDataPeer* CreateDataPeer(bool tracing = false) = 0;
  virtual void DeleteDataPeer(IDataPeer* peer) = 0;
  virtual void DeleteAll() = 0;
  virtual void CreateMetaDataPeer() = 0;
  virtual void StopNotifications() = 0;
};

// The first call creates the factory; later calls return the same one. The
// argument is not read. C linkage gives the plain name that loaders look up;
// only C++ callers use it, so the C++ return type is fine.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" VARBANK_EXPORT IDataPeerFactory& LOOM_DataPeerFactory(bool tracing);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
// Deletes the factory with every peer and variable; false when none exists.
extern "C" VARBANK_EXPORT bool LOOM_ShutDownDataPeerFactory();

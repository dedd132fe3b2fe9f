#pragma once
// The Outlook Express and Windows Mail store interfaces, over the on-disk
// store whose root is the setting "OERoot" (MailStore.h gives the layout: the
// root folder has id 0, every other folder its persistent "Id", a message its
// file's number). Same call style as the platform's: a result code that is
// negative on failure, 0 on success and 1 when an enumeration has no more
// entries; objects are reference counted and released by their user.
//
// Fault hooks (AxFaults.h) of type "StoreNamespace", "StoreFolder" and
// "Stream", member the method name ("new" for the creation), let tests reach
// every failure; the call hook sees every method call.
#include <cstdint>

namespace ax::oe {

using HRESULT = int32_t;
inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kNoMore = 1;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x800401F0u);

inline bool Failed(HRESULT r) { return r < 0; }

// The class and interface ids the store is created with and the stream id a
// message is opened as.
inline constexpr char kStoreNamespaceClass[] = "{E70C92A9-4BFD-11D1-8A95-00C04FB951F3}";
inline constexpr char kStoreNamespaceInterface[] = "{E70C92AA-4BFD-11D1-8A95-00C04FB951F3}";
inline constexpr char kStreamInterface[] = "{0000000C-0000-0000-C000-000000000046}";
// In-process, local and remote server together.
inline constexpr uint32_t kServerContexts = 0x1 | 0x4 | 0x10;

inline constexpr int kSpecialDeletedItems = 3;

// A folder's properties; cbSize must be 280, the record's size.
struct FolderProps {
  uint32_t cbSize = 0;
  uint32_t dwFolderId = 0;
  int32_t cSubFolders = 0;
  int32_t sfType = 0;          // special-folder type, 3 deleted items
  uint32_t cUnread = 0;
  uint32_t cMessage = 0;
  char szName[256] = {};       // zero-terminated, Latin-1
};
static_assert(sizeof(FolderProps) == 280);

// A message's properties, filled by the message walk; the texts belong to the
// record until FreeMessageProps.
struct MessageProps {
  uint32_t cbSize = 0;
  uint32_t dwMessageId = 0;
  uint32_t dwState = 0;         // bit 0x1: marked deleted
  uint32_t cbMessage = 0;       // size in bytes
  uint64_t ftSent = 0;          // 100 ns units since 1601-01-01 UTC
  char* pszNormalSubject = nullptr;  // local 8-bit text
  char* pszDisplayFrom = nullptr;    // Latin-1
  uint32_t dwFlags = 0;         // bit 0x1: the message was read
};

using EnumHandle = void*;

class IStream {
 public:
  virtual HRESULT Read(void* buffer, uint32_t count, uint32_t* read) = 0;
  virtual HRESULT Write(const void* bytes, uint32_t count, uint32_t* written) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IStream() = default;
};

class IStoreFolder {
 public:
  virtual HRESULT GetFirstMessage(uint32_t flags, uint32_t messageFlags, uint32_t firstId, MessageProps* props,
                                  EnumHandle* handle) = 0;
  virtual HRESULT GetNextMessage(EnumHandle handle, uint32_t flags, MessageProps* props) = 0;
  virtual HRESULT GetMessageClose(EnumHandle handle) = 0;
  virtual HRESULT FreeMessageProps(MessageProps* props) = 0;
  virtual HRESULT OpenMessage(uint32_t messageId, const char* interfaceId, void** object) = 0;
  virtual HRESULT CreateStream(void* batchLock, uint32_t flags, IStream** stream, uint32_t* messageId) = 0;
  virtual HRESULT CommitStream(void* batchLock, uint32_t flags, uint32_t messageFlags, IStream* stream,
                               uint32_t messageId, void* parsedMessage) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IStoreFolder() = default;
};

class IStoreNamespace {
 public:
  virtual HRESULT Initialize(void* ownerWindow, uint32_t reserved) = 0;
  virtual HRESULT OpenFolder(uint32_t folderId, uint32_t flags, IStoreFolder** folder) = 0;
  virtual HRESULT GetFolderProps(uint32_t folderId, uint32_t flags, FolderProps* props) = 0;
  virtual HRESULT GetFirstSubFolder(uint32_t parentId, FolderProps* props, EnumHandle* handle) = 0;
  virtual HRESULT GetNextSubFolder(EnumHandle handle, FolderProps* props) = 0;
  virtual HRESULT GetSubFolderClose(EnumHandle handle) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IStoreNamespace() = default;
};

// Creates the store object of a class through an interface, as the platform's
// object creation does: kClassNotRegistered when the class is unknown or the
// store is not installed (no "OERoot" folder), kNoInterface for another
// interface. COM must be initialised on the calling thread.
HRESULT CoCreateInstance(const char* classId, void* outer, uint32_t context, const char* interfaceId,
                         void** object);

// The number of store objects, folders and streams alive (tests check that
// every one was released).
int LiveObjects();

}  // namespace ax::oe

#pragma once
// SHA-1 digest of a byte stream or a whole file, as 40 uppercase hex characters.
#include <QString>
#include <cstdint>

struct evp_md_ctx_st;

class C_KWSHA1 {
 public:
  C_KWSHA1();
  virtual ~C_KWSHA1();
  C_KWSHA1(const C_KWSHA1&) = delete;
  C_KWSHA1& operator=(const C_KWSHA1&) = delete;

  void Reset();
  // False for a missing pointer or when the message would pass 2^64 bits.
  bool Update(const uint8_t* bytes, uint64_t count);
  void Final();
  QString GetResult() const { return QString::fromLatin1(m_hex); }
  const uint8_t* GetDigest() const { return m_digest; }
  void CopyDigest(uint8_t* buffer) const;
  bool ComputeInputFile(const QString& path);

 private:
  evp_md_ctx_st* m_context = nullptr;
  uint32_t m_lengthLow = 0;
  uint32_t m_lengthHigh = 0;
  uint8_t m_digest[20] = {};
  char m_hex[41] = {};
};

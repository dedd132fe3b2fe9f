/*
 * Computes SHA-1 through OpenSSL's EVP interface, over pieces given to Update or over a whole
 * file. Final stores the raw and hex results and restarts the context; the results stay readable
 * until the next Final or Reset. ComputeInputFile runs Reset, Update and Final itself, dropping
 * anything fed before.
 */
#include "agent/protocol/C_KWSHA1.h"

#include <openssl/evp.h>

#include <QFile>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agent/foundation/KWLog.h"

namespace {
constexpr qint64 kBlock = 10240;
}

C_KWSHA1::C_KWSHA1() : m_context(EVP_MD_CTX_new()) { Reset(); }

C_KWSHA1::~C_KWSHA1() { EVP_MD_CTX_free(m_context); }

void C_KWSHA1::Reset() {
  EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr);
  m_lengthLow = m_lengthHigh = 0;
  std::memset(m_digest, 0, sizeof m_digest);
  std::memset(m_hex, 0, sizeof m_hex);
}

bool C_KWSHA1::Update(const uint8_t* bytes, uint64_t count) {
  if (!bytes) return false;
  // The length is kept in bits over two 32-bit halves; past 2^64 bits the
  // message is refused.
  if (count >> 61) return false;
  const uint64_t bits = count << 3;
  const uint64_t length = (static_cast<uint64_t>(m_lengthHigh) << 32) | m_lengthLow;
  // An unsigned sum that wraps comes out below length.
  if (length + bits < length) return false;
  const uint64_t total = length + bits;
  m_lengthLow = static_cast<uint32_t>(total);
  m_lengthHigh = static_cast<uint32_t>(total >> 32);
  return EVP_DigestUpdate(m_context, bytes, count) == 1;
}

void C_KWSHA1::Final() {
  unsigned int size = 0;
  EVP_DigestFinal_ex(m_context, m_digest, &size);
  // Each terminator is overwritten by the next pair; the last pair starts at 38 and its terminator
  // fills index 40.
  for (int i = 0; i < 20; ++i) std::snprintf(m_hex + 2 * i, 3, "%02X", m_digest[i]);
  m_lengthLow = m_lengthHigh = 0;
  EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr);
}

void C_KWSHA1::CopyDigest(uint8_t* buffer) const { std::memcpy(buffer, m_digest, sizeof m_digest); }

bool C_KWSHA1::ComputeInputFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    KWLogError(QStringLiteral("C_KWSHA1::ComputeInputFile() > cannot open ") + path);
    return false;
  }
  const qint64 size = file.size();
  Reset();
  std::vector<uint8_t> block(kBlock);
  auto readInto = [&](qint64 count) {
    qint64 done = 0;
    // A read may return less than asked; zero before count is reached means the file shrank, and
    // the digest fails.
    while (done < count) {
      const qint64 got = file.read(reinterpret_cast<char*>(block.data()) + done, count - done);
      if (got <= 0) return false;
      done += got;
    }
    return Update(block.data(), static_cast<uint64_t>(count));
  };
  for (qint64 i = 0; i < size / kBlock; ++i)
    if (!readInto(kBlock)) return false;
  // A 25000-byte file is two full blocks and 4520 bytes. An empty one still passes a valid pointer
  // with count 0, so Update accepts it.
  if (!readInto(size % kBlock)) return false;
  Final();
  return true;
}

/*
 * Expands raw 8-byte keys into OpenSSL key schedules and passes one block at a time through DES or
 * triple DES. The schedule for plain DES is separate from the three for triple DES, so setting one
 * kind of key leaves the other usable. A key must be set before its transform is used, and any
 * chaining between blocks is left to the caller.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "agent/protocol/DesBlockCipher.h"

#include <cstring>

namespace {
void Schedule(const uint8_t key[8], DES_key_schedule* schedule) {
  DES_cblock block;
  std::memcpy(block, key, 8);
  // Schedule returns nothing, so it uses the variant that accepts any 8 bytes and cannot fail.
  DES_set_key_unchecked(&block, schedule);
}

// OpenSSL's const_DES_cblock is not really const, hence the cast; the input is only read.
const_DES_cblock* In(const uint8_t* p) { return reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(p)); }
DES_cblock* Out(uint8_t* p) { return reinterpret_cast<DES_cblock*>(p); }
}  // namespace

void DesBlockCipher::SetKey(const uint8_t key[8]) { Schedule(key, &m_single); }

void DesBlockCipher::EncryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  DES_ecb_encrypt(In(in), Out(out), const_cast<DES_key_schedule*>(&m_single), DES_ENCRYPT);
}

void DesBlockCipher::DecryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  DES_ecb_encrypt(In(in), Out(out), const_cast<DES_key_schedule*>(&m_single), DES_DECRYPT);
}

void DesBlockCipher::SetTwoKeys(const uint8_t k1[8], const uint8_t k2[8]) { SetThreeKeys(k1, k2, k1); }

void DesBlockCipher::SetThreeKeys(const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]) {
  Schedule(k1, &m_k1);
  Schedule(k2, &m_k2);
  Schedule(k3, &m_k3);
}

void DesBlockCipher::Encrypt3(const uint8_t in[8], uint8_t out[8]) const {
  DES_ecb3_encrypt(In(in), Out(out), const_cast<DES_key_schedule*>(&m_k1), const_cast<DES_key_schedule*>(&m_k2),
                   const_cast<DES_key_schedule*>(&m_k3), DES_ENCRYPT);
}

void DesBlockCipher::Decrypt3(const uint8_t in[8], uint8_t out[8]) const {
  DES_ecb3_encrypt(In(in), Out(out), const_cast<DES_key_schedule*>(&m_k1), const_cast<DES_key_schedule*>(&m_k2),
                   const_cast<DES_key_schedule*>(&m_k3), DES_DECRYPT);
}

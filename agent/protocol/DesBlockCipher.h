#pragma once
// DES and EDE triple DES on single 8-byte blocks, for the buffer crypt tools.
// The block transforms are OpenSSL's; parity and weak keys are not checked.
#include <openssl/des.h>

#include <cstdint>

class DesBlockCipher {
 public:
  void SetKey(const uint8_t key[8]);
  void EncryptBlock(const uint8_t in[8], uint8_t out[8]) const;
  void DecryptBlock(const uint8_t in[8], uint8_t out[8]) const;

  // K1, K2, K1 (keying option 2).
  void SetTwoKeys(const uint8_t k1[8], const uint8_t k2[8]);
  // Three independent keys (keying option 1).
  void SetThreeKeys(const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]);
  void Encrypt3(const uint8_t in[8], uint8_t out[8]) const;
  void Decrypt3(const uint8_t in[8], uint8_t out[8]) const;

 private:
  DES_key_schedule m_single{};
  DES_key_schedule m_k1{};
  DES_key_schedule m_k2{};
  DES_key_schedule m_k3{};
};

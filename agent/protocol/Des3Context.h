#pragma once
// Two-key triple DES (K1, K2, K1) in ECB or CBC mode for the file crypt tools,
// on OpenSSL's DES routines.
#include <openssl/des.h>

#include <cstddef>
#include <cstdint>

struct Des3Context {
  enum Mode { ModeECB = 1, ModeCBC = 2 };

  DES_key_schedule first{};
  DES_key_schedule second{};
  uint8_t encryptIV[8]{};
  uint8_t decryptIV[8]{};
  int mode = 0;

  // 0 success; 1 no context; 2 a half is a weak or semi-weak key; 3 a half
  // fails the parity check. K1 is checked and scheduled before K2.
  static int SetKey(Des3Context* ctx, const uint8_t key[16], int mode);
  // direction non-zero: the encryption chaining value, zero: the decryption one.
  static int SetIV(Des3Context* ctx, const uint8_t iv[8], int direction);
  static int GetIV(const Des3Context* ctx, uint8_t out[8], int direction);
  // Input and output may be the same memory; 1 on an unknown mode.
  static int Encrypt(Des3Context* ctx, const uint8_t* in, uint8_t* out, size_t blocks);
  static int Decrypt(Des3Context* ctx, const uint8_t* in, uint8_t* out, size_t blocks);
  // One-shot forms: a context of their own, keyed and freed within the call.
  static int EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t key[16],
                           const uint8_t* iv, int mode);
  static int DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t key[16],
                           const uint8_t* iv, int mode);
};

// The chaining start of crypt type 2 files, the same for every file and both directions.
const uint8_t* KWFileCryptIV();

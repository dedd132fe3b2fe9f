// The low-level DES interface is deprecated in OpenSSL 3 but still shipped; it
// is the one that offers the key checks and in-place CBC the file format needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "agent/protocol/Des3Context.h"

#include <cstring>
#include <memory>
#include <new>

namespace {
// Returns 0 for a usable key half, 3 when a byte lacks odd parity (0x03 has two bits set) and 2
// for a weak key.
int ScheduleChecked(const uint8_t half[8], DES_key_schedule* schedule) {
  DES_cblock block;
  std::memcpy(block, half, 8);
  switch (DES_set_key_checked(&block, schedule)) {
    case 0: return 0;
    case -1: return 3;  // parity
    default: return 2;  // weak or semi-weak
  }
}

// Returns 1 for a null context or an unknown mode. In CBC mode the context carries the chaining
// value between calls, so four blocks passed as two and two give the same bytes as one call with
// four.
int Transform(Des3Context* ctx, const uint8_t* in, uint8_t* out, size_t blocks, bool encrypt) {
  if (!ctx) return 1;
  if (ctx->mode == Des3Context::ModeECB) {
    for (size_t i = 0; i < blocks; ++i) {
      // The first schedule serves as the third key too, which makes this two-key triple DES. ECB
      // blocks are independent, so neither IV is read or changed.
      DES_ecb3_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(in + i * 8)), reinterpret_cast<DES_cblock*>(out + i * 8),
                       &ctx->first, &ctx->second, &ctx->first, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    }
    return 0;
  }
  if (ctx->mode != Des3Context::ModeCBC) return 1;
  // Must come before the CBC code, where blocks - 1 would wrap around for zero.
  if (blocks == 0) return 0;
  const long length = static_cast<long>(blocks * 8);
  if (encrypt) {
    DES_cblock iv;
    std::memcpy(iv, ctx->encryptIV, 8);
    DES_ede3_cbc_encrypt(in, out, length, &ctx->first, &ctx->second, &ctx->first, &iv, DES_ENCRYPT);
    // The next call chains from the last cipher block, at offset 16 when three blocks were
    // written.
    std::memcpy(ctx->encryptIV, out + (blocks - 1) * 8, 8);
  } else {
    // The last cipher block chains into the next call; save it before an
    // in-place decryption overwrites it.
    uint8_t saved[8];
    std::memcpy(saved, in + (blocks - 1) * 8, 8);
    DES_cblock iv;
    std::memcpy(iv, ctx->decryptIV, 8);
    DES_ede3_cbc_encrypt(in, out, length, &ctx->first, &ctx->second, &ctx->first, &iv, DES_DECRYPT);
    std::memcpy(ctx->decryptIV, saved, 8);
  }
  return 0;
}

// Uses a temporary context, so nothing chains from one call to the next. A rejected key returns 2
// or 3 before any output is written, and ECB mode ignores the IV.
int OneShot(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t key[16], const uint8_t* iv, int mode,
            bool encrypt) {
  auto ctx = std::unique_ptr<Des3Context>(new (std::nothrow) Des3Context);
  if (!ctx) return 1;
  if (int rc = Des3Context::SetKey(ctx.get(), key, mode)) return rc;
  if (mode == Des3Context::ModeCBC && iv) Des3Context::SetIV(ctx.get(), iv, encrypt ? 1 : 0);
  return encrypt ? Des3Context::Encrypt(ctx.get(), in, out, blocks) : Des3Context::Decrypt(ctx.get(), in, out, blocks);
}
}  // namespace

// Checks the first half, then the second, and returns the first error. The mode is already stored
// by then, so a context must not be used after a nonzero result.
int Des3Context::SetKey(Des3Context* ctx, const uint8_t key[16], int mode) {
  if (!ctx) return 1;
  ctx->mode = mode;
  if (int rc = ScheduleChecked(key, &ctx->first)) return rc;
  return ScheduleChecked(key + 8, &ctx->second);
}

// A nonzero direction selects the encryption IV, 0 the decryption IV; the two chain separately.
// Null arguments change nothing and still return 0.
int Des3Context::SetIV(Des3Context* ctx, const uint8_t iv[8], int direction) {
  if (!ctx || !iv) return 0;
  std::memcpy(direction ? ctx->encryptIV : ctx->decryptIV, iv, 8);
  return 0;
}

// Gives the current chaining value: after a CBC call that is the last cipher block, no longer the
// IV that was set.
int Des3Context::GetIV(const Des3Context* ctx, uint8_t out[8], int direction) {
  if (!out) return 1;
  if (!ctx) return 1;
  std::memcpy(out, direction ? ctx->encryptIV : ctx->decryptIV, 8);
  return 0;
}

int Des3Context::Encrypt(Des3Context* ctx, const uint8_t* in, uint8_t* out, size_t blocks) {
  return Transform(ctx, in, out, blocks, true);
}

int Des3Context::Decrypt(Des3Context* ctx, const uint8_t* in, uint8_t* out, size_t blocks) {
  return Transform(ctx, in, out, blocks, false);
}

int Des3Context::EncryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t key[16],
                               const uint8_t* iv, int mode) {
  return OneShot(in, out, blocks, key, iv, mode, true);
}

int Des3Context::DecryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t key[16],
                               const uint8_t* iv, int mode) {
  return OneShot(in, out, blocks, key, iv, mode, false);
}

// Points to static storage that callers must not free. Another value would garble the first block
// of CBC data already written with this one.
const uint8_t* KWFileCryptIV() {
  static const uint8_t kIV[8] = {0x4B, 0x57, 0x3C, 0x91, 0x0E, 0xA7, 0x62, 0xD5};
  return kIV;
}

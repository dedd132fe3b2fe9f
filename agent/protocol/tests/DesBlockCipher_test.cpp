/*
 * Checks single DES against a known answer in both directions, then triple DES through identities
 * that need no further vectors. Equal keys must reproduce the single DES result, and the two-key
 * form must match three keys with the first repeated.
 */
#include "agent/protocol/DesBlockCipher.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

QByteArray Bytes(const char* hex) { return QByteArray::fromHex(hex); }
// The pointer is valid only while the byte array lives; a temporary lasts until the end of the
// full call.
const uint8_t* U(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

TEST(DesBlockCipher, KnownAnswersAndKeyingOptions) {
  // The classic worked example of the DES standard.
  DesBlockCipher des;
  des.SetKey(U(Bytes("133457799bbcdff1")));
  uint8_t out[8];
  des.EncryptBlock(U(Bytes("0123456789abcdef")), out);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), 8).toHex(), QByteArray("85e813540f0ab405"));
  uint8_t back[8];
  des.DecryptBlock(out, back);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(back), 8).toHex(), QByteArray("0123456789abcdef"));

  // With K1 = K2 = K3 triple DES collapses to single DES.
  const QByteArray k = Bytes("133457799bbcdff1");
  DesBlockCipher same;
  same.SetThreeKeys(U(k), U(k), U(k));
  uint8_t triple[8];
  // Encrypt, decrypt, encrypt under one key: the middle step cancels the first, leaving one
  // encryption.
  same.Encrypt3(U(Bytes("0123456789abcdef")), triple);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(triple), 8), QByteArray(reinterpret_cast<char*>(out), 8));

  // Two keys are K1, K2, K1.
  const QByteArray k1 = Bytes("0123456789abcdef"), k2 = Bytes("fedcba9876543210");
  DesBlockCipher two, three;
  two.SetTwoKeys(U(k1), U(k2));
  three.SetThreeKeys(U(k1), U(k2), U(k1));
  uint8_t a[8], b[8];
  two.Encrypt3(U(Bytes("4e6f772069732074")), a);
  three.Encrypt3(U(Bytes("4e6f772069732074")), b);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(a), 8), QByteArray(reinterpret_cast<char*>(b), 8));
  // Overwrites b, so the next check sees only what Decrypt3 produced.
  two.Decrypt3(a, b);
  EXPECT_EQ(QByteArray(reinterpret_cast<char*>(b), 8).toHex(), QByteArray("4e6f772069732074"));
}

}  // namespace

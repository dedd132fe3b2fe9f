/*
 * Checks the encryption of memory buffers and of files, by reading the results back and by
 * comparing them with the openssl command line, which has to be installed. Both formats begin with
 * "KW", the byte 6 and a version, followed by the plain length (four bytes in a buffer, eight in a
 * file) and by two-key triple DES blocks filled up with zeros. The stored length is what separates
 * data from filling. The toolkit key, the log sink and the volume serial variable are shared by
 * the whole process, so a test that changes the key or the sink puts it back.
 */
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <vector>

#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/MachineIdentity.h"
#include "agent/commands/C_KWToolCrypt.h"
#include "agent/commands/C_KWToolDeCrypt.h"
#include "agent/protocol/CryptBuffer.h"
#include "agent/protocol/Des3Context.h"
#include "agent/records/C_KWJsonObject.h"
#include "agent/records/CustoSettings.h"
#include "agent/foundation/HashText37.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/TestSupport.h"

namespace {

// A two-key triple DES key. All its bytes have odd parity, which the file tools insist on;
// RefusalsAndTheirLines changes one byte to break that.
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

QByteArray Hex(const uint8_t* bytes, int n) { return QByteArray(reinterpret_cast<const char*>(bytes), n).toHex(); }

// Runs the openssl command line on the given input and returns its output.
QByteArray OpenSsl(const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(QStringLiteral("openssl"), args);
  EXPECT_TRUE(p.waitForStarted());
  p.write(input);
  // Closing the channel is how openssl learns that the input is complete; without it both sides
  // would wait until the timeout.
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput();
}

// Repeatable pseudo-random bytes: the same size and seed give the same data. The unsigned
// arithmetic wraps by design, and bits 16 to 23 are taken because the low bits of such a generator
// repeat after a short period.
QByteArray Pattern(int size, int seed = 7) {
  QByteArray data(size, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (int i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 16);
  }
  return data;
}

QByteArray ReadAll(const std::string& path) { return QByteArray::fromStdString(nvtest::ReadFile(path)); }

// Keeps log lines without a lock, so it suits tests that log from one thread. The sink holds this
// object's address and therefore has to be removed in the destructor.
struct LogCapture {
  QStringList lines;
  LogCapture() {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  }
  ~LogCapture() { KWSetLogSink({}); }
};

// CryptBuffer hands over an array that the caller frees with delete[]. If it produces nothing, the
// null pointer and zero length turn into an empty result.
QByteArray EncryptBuffer(const QByteArray& plain, int version) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  CryptBuffer(reinterpret_cast<const uint8_t*>(plain.constData()), static_cast<uint32_t>(plain.size()), &out, &length,
              version);
  QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<int>(length));
  delete[] out;
  return bytes;
}

TEST(CryptBuffer, LayoutAndOpenSslAgree) {
  for (int size : {5, 8, 9, 100}) {
    const QByteArray plain = Pattern(size);
    const QByteArray enc = EncryptBuffer(plain, 2);
    // The data is rounded up to whole 8-byte blocks and the header adds 8: 5 bytes give 16, 8 also
    // give 16, 9 give 24 and 100 give 112.
    ASSERT_EQ(enc.size(), ((size + 7) / 8) * 8 + 8);
    EXPECT_EQ(enc.left(4), QByteArray("KW\x06\x02", 4));
    // Version 2 stores the length big-endian, so its eight hex digits can be compared directly:
    // 100 becomes 00000064.
    EXPECT_EQ(enc.mid(4, 4), QByteArray::fromHex(QByteArray::number(size, 16).rightJustified(8, '0')));
    const QByteArray key = ToolkitCryptKey();
    // The filling is zeros and not the padding openssl expects, so -nopad is needed; the zeros
    // then show up in the output and are compared as well.
    const QByteArray dec = OpenSsl({"enc", "-d", "-des-ede", "-nopad", "-K", QString::fromLatin1(key.toHex())},
                                   enc.mid(8));
    EXPECT_EQ(dec, plain + QByteArray(enc.size() - 8 - size, '\0')) << size;
    EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(enc.constData()), static_cast<uint32_t>(enc.size())),
              QString::fromUtf8(plain));
  }
}

// Follows the chain from the serial number to its text 1A2B-3C4D, to the hash of that text, to the
// key. The variable is set before the first lookup here so that the whole chain starts from a
// known serial.
TEST(CryptBuffer, MachineKeyFollowsTheVolumeSerial) {
  ::setenv("PLAT_VOLUME_SERIAL", "0x1A2B3C4D", 1);
  const QString id = CachedVolumeSerial();
  EXPECT_EQ(VolumeSerialText(), QStringLiteral("1A2B-3C4D"));
  EXPECT_EQ(id, HashText37(QStringLiteral("1A2B-3C4D")));
  const QByteArray key = MachineCryptKey(id);
  const QString text = QString::fromUtf8("secret \xC3\xA9t\xC3\xA9");
  uint8_t* out = nullptr;
  uint32_t length = 0;
  // Version 3 selects the key derived from this machine instead of the toolkit key.
  CryptString(text, &out, &length, 3);
  ASSERT_NE(out, nullptr);
  const QByteArray enc(reinterpret_cast<const char*>(out), static_cast<int>(length));
  delete[] out;
  EXPECT_EQ(enc.left(4), QByteArray("KW\x06\x03", 4));
  const QByteArray dec =
      OpenSsl({"enc", "-d", "-des-ede", "-nopad", "-K", QString::fromLatin1(key.toHex())}, enc.mid(8));
  // The text takes 12 bytes in UTF-8 and is filled up to 16, so only the leading part is compared.
  EXPECT_EQ(dec.left(text.toUtf8().size()), text.toUtf8());
  EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(enc.constData()), length), text);

  // The same buffer read on another machine: right length, wrong content.
  QByteArray moved = enc;
  const QByteArray otherKey = MachineCryptKey(QStringLiteral("-987654321"));
  EXPECT_NE(otherKey, key);
  // The inner call recovers the padded plain text and the outer one encrypts it under the other
  // key. With -nopad the size stays the same, so the old header still fits in front of the new
  // blocks.
  const QByteArray reenc = OpenSsl({"enc", "-des-ede", "-nopad", "-K", QString::fromLatin1(otherKey.toHex())},
                                   OpenSsl({"enc", "-d", "-des-ede", "-nopad", "-K", QString::fromLatin1(key.toHex())},
                                           enc.mid(8)));
  moved.replace(8, reenc.size(), reenc);
  // Decrypting under this machine's key the buffer made under the other key.
  const QString wrong = DeCryptString(reinterpret_cast<const uint8_t*>(moved.constData()), length);
  EXPECT_NE(wrong, text);
}

TEST(CryptBuffer, MachineKeyDerivation) {
  // "123456789" repeated to 72 characters; K1 is the first three digits mod 255
  // eight times, K2 the consecutive three-digit groups mod 255.
  const QByteArray key = MachineCryptKey(QStringLiteral("-123456789"));
  // The minus sign plays no part. 123 stays 123 (7b), 456 mod 255 is 201 (c9) and 789 mod 255 is
  // 24 (18). The first half repeats 7b, the second cycles through 7b, c9, 18 and breaks off after
  // eight bytes.
  EXPECT_EQ(key.toHex(), QByteArray("7b7b7b7b7b7b7b7b" "7bc9187bc9187bc9"));
  EXPECT_EQ(MachineCryptKey(QStringLiteral("0")), QByteArray(16, '\0'));
}

// Every crypt version of the toolkit key reads back what it writes: the same
// encrypted blocks, the length in the byte order of the version (1 little-endian,
// the others big-endian).
TEST(CryptBuffer, EachVersionReadsBackWhatItWrites) {
  // 25 bytes, hex 19, which fill up to 32 bytes of blocks.
  const QByteArray plain("hello world, twenty-six b");
  for (int version : {0, 1, 2}) {
    const QByteArray enc = EncryptBuffer(plain, version);
    ASSERT_EQ(enc.size(), 8 + 32) << version;
    EXPECT_EQ(enc.left(4), QByteArray("KW\x06", 3) + char(version));
    // The explicit size of 4 is needed because the literals contain zero bytes, at which a plain
    // string constructor would stop.
    const QByteArray length = version == 1 ? QByteArray("\x19\0\0\0", 4) : QByteArray("\0\0\0\x19", 4);
    EXPECT_EQ(enc.mid(4, 4), length) << version;
    EXPECT_EQ(enc.mid(8), EncryptBuffer(plain, 2).mid(8)) << version;
    uint8_t* out = nullptr;
    uint32_t outLength = 0;
    DeCryptBuffer(reinterpret_cast<const uint8_t*>(enc.constData()), static_cast<uint32_t>(enc.size()), &out,
                  &outLength);
    ASSERT_NE(out, nullptr) << version;
    // The length handed back is the stored 25, not the 32 bytes that were decrypted.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(outLength)), plain) << version;
    delete[] out;
    EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(enc.constData()), static_cast<uint32_t>(enc.size())),
              QString::fromLatin1(plain))
        << version;
  }
}

TEST(CryptBuffer, RefusedAndOddBuffers) {
  LogCapture log;
  const QByteArray good = EncryptBuffer(QByteArray("hello world"), 2);
  // Reports whether an output array was produced and frees it, so the checks below need not care
  // about ownership.
  auto decrypt = [](const QByteArray& bytes, uint32_t* plainLength) {
    uint8_t* out = nullptr;
    DeCryptBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size()), &out,
                  plainLength);
    const bool produced = out != nullptr;
    delete[] out;
    return produced;
  };
  // Starts at a value no refusal should leave behind, so the zero below shows that the length is
  // reset even when the buffer is turned down.
  uint32_t n = 99;
  EXPECT_FALSE(decrypt(good.left(7), &n));  // shorter than its header
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(decrypt(good.left(4), &n));
  QByteArray lying = good;
  // Byte 7 is the lowest byte of the big-endian length. "hello world" has 11 bytes in 16 bytes of
  // blocks, so 17 is the first length that cannot be true.
  lying[7] = 17;  // stored length beyond the 16 data bytes
  EXPECT_FALSE(decrypt(lying, &n));
  QByteArray foreign = good;
  foreign[1] = 'X';
  EXPECT_FALSE(decrypt(foreign, &n));
  QByteArray kind = good;
  kind[2] = 5;
  EXPECT_FALSE(decrypt(kind, &n));
  // The refusals so far are silent; a log line appears only for the unknown version below.
  EXPECT_TRUE(log.lines.isEmpty());

  QByteArray v4 = good;
  v4[3] = 4;
  // An unknown version differs from the refusals above: it yields an array with length 0, which
  // still has to be freed, and it logs an error.
  EXPECT_TRUE(decrypt(v4, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(log.lines, QStringList{QStringLiteral("   -Error-DeCryptBuffer > unknown crypt version")});

  // A non-null marker that is not to be dereferenced or freed. It shows that a null text makes
  // CryptString overwrite both outputs.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  uint32_t len = 5;
  CryptString(QString(), &out, &len, 3);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
  CryptBuffer(reinterpret_cast<const uint8_t*>("x"), 1, &out, nullptr, 3);
  EXPECT_EQ(log.lines.last(), QStringLiteral("   -Error-CryptBuffer > Param NULL"));
}

TEST(CryptBuffer, ToolkitKeyIsASetting) {
  const QByteArray plain("key moved to settings");
  // Made before the key changes, to prove at the end that the reset brings the former key back.
  const QByteArray underDefault = EncryptBuffer(plain, 2);
  // The settings object is given a bare pointer to the tree; declared first, the tree is destroyed
  // last.
  std::unique_ptr<C_KWJsonObject> tree(C_KWJsonObject::FromText(QStringLiteral(
      R"([{"name":"CRYPT_TOOLKIT_KEY","value":"0123456789abcdeffedcba9876543210","description":""}])")));
  CustoSettings settings(tree.get());
  ASSERT_TRUE(ApplyCryptSettings(&settings));
  EXPECT_EQ(ToolkitCryptKey(), QByteArray(reinterpret_cast<const char*>(kKey), 16));
  const QByteArray underSetting = EncryptBuffer(plain, 2);
  EXPECT_NE(underSetting, underDefault);
  EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(underSetting.constData()), underSetting.size()),
            QString::fromLatin1(plain));
  // A refused key leaves the current one in force, as the comparison below confirms.
  EXPECT_FALSE(SetToolkitCryptKey(QStringLiteral("abc")));
  // Digits of other scripts are not hexadecimal: they would leave a key short of 16 bytes.
  EXPECT_FALSE(SetToolkitCryptKey(QString(32, QChar(0x0663))));
  EXPECT_EQ(ToolkitCryptKey(), QByteArray(reinterpret_cast<const char*>(kKey), 16));
  // The key belongs to the whole process, so leaving it changed would carry over into later tests.
  ResetToolkitCryptKey();
  EXPECT_EQ(DeCryptString(reinterpret_cast<const uint8_t*>(underDefault.constData()), underDefault.size()),
            QString::fromLatin1(plain));
}

class CryptFileTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object per test, so this runs once for each of them.
  std::string dir = nvtest::MakeTempDir("crypt");
  QString Path(const char* name) const { return QString::fromStdString(dir + "/" + name); }
};

TEST_F(CryptFileTest, SizesAndOpenSslAgree) {
  // The encrypted size is the 12-byte header plus the plain size rounded up to 8: 9 gives 12 + 16
  // = 28, and 32769 gives 12 + 32776 = 32788. An empty file is a header alone. The sizes near
  // 32768 lie around the chunk size of the tools, where a partial block at the end of a chunk
  // matters.
  struct Case {
    int size;
    qint64 encrypted;
  } cases[] = {{0, 12}, {8, 20}, {9, 28}, {32765, 32780}, {32767, 32780}, {32768, 32780}, {32769, 32788},
               {100003, 100020}};
  for (int type : {1, 2}) {
    for (const Case& c : cases) {
      const QByteArray plain = Pattern(c.size, c.size + type);
      ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", plain.toStdString()));
      C_KWToolCrypt crypt;
      ASSERT_TRUE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, type, false, false));
      const QByteArray enc = ReadAll(dir + "/enc");
      ASSERT_EQ(enc.size(), c.encrypted) << c.size;
      EXPECT_EQ(static_cast<qint64>(C_KWToolCrypt::GetCryptedSize(c.size, type)), c.encrypted);
      EXPECT_EQ(enc.left(4), QByteArray("KW\x06", 3) + char(type));
      // The file stores the size little-endian; reversed, its hex digits read as an ordinary
      // number.
      QByteArray stored = enc.mid(4, 8);
      std::reverse(stored.begin(), stored.end());
      EXPECT_EQ(stored.toHex().toULongLong(nullptr, 16), static_cast<qulonglong>(c.size));

      QStringList args{"enc", "-d", "-nopad", "-K", QString::fromLatin1(Hex(kKey, 16))};
      if (type == 1) {
        args << "-des-ede";
      } else {
        // Type 2 chains the blocks from the fixed starting vector, while type 1 encrypts them
        // independently and takes none.
        args << "-des-ede-cbc" << "-iv" << QString::fromLatin1(Hex(KWFileCryptIV(), 8));
      }
      const QByteArray dec = OpenSsl(args, enc.mid(12));
      EXPECT_EQ(dec.left(c.size), plain) << type << " " << c.size;
      EXPECT_EQ(dec.mid(c.size), QByteArray(dec.size() - c.size, '\0'));

      C_KWToolDeCrypt decrypt;
      ASSERT_TRUE(decrypt.decryptFile(Path("enc"), Path("back"), kKey, 16, false, false));
      EXPECT_EQ(ReadAll(dir + "/back"), plain);
    }
  }
  // Type 0 means no encryption, so the size comes back without header or rounding.
  EXPECT_EQ(C_KWToolCrypt::GetCryptedSize(9, 0), 9u);
  // Without a "crypto_type" setting nothing is encrypted.
  EXPECT_EQ(C_KWToolCrypt::GetCryptedSize(9), 9u);
}

TEST_F(CryptFileTest, OpenSslEncryptedDataDecrypts) {
  const QByteArray plain = Pattern(70000);
  // 70000 is already a multiple of 8, so the eight zeros form a whole extra block. The decrypted
  // file matches only if the tool cuts at the stored size instead of dropping less than one block.
  const QByteArray data = OpenSsl({"enc", "-des-ede-cbc", "-nopad", "-K", QString::fromLatin1(Hex(kKey, 16)), "-iv",
                                   QString::fromLatin1(Hex(KWFileCryptIV(), 8))},
                                  plain + QByteArray(70008 - 70000, '\0'));
  QByteArray file("KW\x06\x02", 4);
  // Writes the size lowest byte first: 70000 is hex 11170, so the field begins 70 11 01.
  for (int i = 0; i < 8; ++i) file += char((70000ull >> (8 * i)) & 0xFF);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/enc", (file + data).toStdString()));
  C_KWToolDeCrypt decrypt;
  ASSERT_TRUE(decrypt.decryptFile(Path("enc"), Path("back"), kKey, 16, false, false));
  EXPECT_EQ(ReadAll(dir + "/back"), plain);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/back").c_str(), &st), 0);
  // The decrypted file may be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CryptFileTest, StoredSizeDecidesTheResult) {
  const QByteArray plain = Pattern(1000);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", plain.toStdString()));
  C_KWToolCrypt crypt;
  ASSERT_TRUE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 2, false, false));
  QByteArray enc = ReadAll(dir + "/enc");

  QByteArray smaller = enc;
  // 500 is hex 01F4, stored as F4 01. The original 1000 (hex 03E8) also fits these two bytes, so
  // the other six are zero already.
  smaller[4] = char(500 & 0xFF);
  smaller[5] = char(500 >> 8);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/small", smaller.toStdString()));
  C_KWToolDeCrypt decrypt;
  EXPECT_TRUE(decrypt.decryptFile(Path("small"), Path("back"), kKey, 16, false, false));
  EXPECT_EQ(ReadAll(dir + "/back"), plain.left(500));

  // Cuts the data after 800 bytes, exactly 100 blocks, while the header still promises 1000.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/short", enc.left(12 + 800).toStdString()));
  EXPECT_FALSE(decrypt.decryptFile(Path("short"), Path("back"), kKey, 16, false, false));
  // The failed run leaves what it could decrypt, so callers have to go by the return value and not
  // by the presence of an output file.
  EXPECT_EQ(ReadAll(dir + "/back"), plain.left(800));
}

TEST_F(CryptFileTest, RefusalsAndTheirLines) {
  LogCapture log;
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", "some plain bytes"));
  C_KWToolCrypt crypt;
  // An unknown type and a key of the wrong size end with the same log line, before the output file
  // is created.
  EXPECT_FALSE(crypt.cryptFile(Path("plain"), Path("enc3"), kKey, 16, 3, false, false));
  EXPECT_FALSE(crypt.cryptFile(Path("plain"), Path("enc8"), kKey, 8, 2, false, false));
  EXPECT_FALSE(QFile::exists(Path("enc3")));
  EXPECT_FALSE(QFile::exists(Path("enc8")));
  EXPECT_EQ(log.lines, QStringList(2, QStringLiteral("   -Error-C_KWToolCrypt::cryptFile >> bad crypto version")));

  log.lines.clear();
  uint8_t even[16];
  std::copy(kKey, kKey + 16, even);
  // 0xdc has five bits set and 0xdd has six. The key is refused without a log line, so the return
  // value is the only sign.
  even[9] = 0xdd;  // even parity
  EXPECT_FALSE(crypt.cryptFile(Path("plain"), Path("enc"), even, 16, 2, false, false));
  // The parity is right here, but the first half is a key that SetKey rejects for its value; the
  // codes below tell the two cases apart.
  const uint8_t weak[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98};
  EXPECT_FALSE(crypt.cryptFile(Path("plain"), Path("enc"), weak, 16, 1, false, false));
  EXPECT_TRUE(log.lines.isEmpty());
  Des3Context ctx;
  EXPECT_EQ(Des3Context::SetKey(&ctx, even, 1), 3);
  EXPECT_EQ(Des3Context::SetKey(&ctx, weak, 1), 2);
  EXPECT_EQ(Des3Context::SetKey(nullptr, kKey, 1), 1);

  EXPECT_FALSE(crypt.cryptFile(Path("missing"), Path("enc"), kKey, 16, 2, false, false));
  EXPECT_EQ(log.lines.last(),
            QStringLiteral("   -Error-C_KWToolCrypt::cryptFile >> can't open source file for read only"));

  C_KWToolDeCrypt decrypt;
  ASSERT_TRUE(nvtest::WriteFile(dir + "/foreign", "ABCDEFGHIJKLMNOPQRSTUVWX"));
  EXPECT_FALSE(decrypt.decryptFile(Path("foreign"), Path("out"), kKey, 16, false, false));
  // The output is opened before the header is checked, so a refused input leaves an empty file
  // behind.
  EXPECT_TRUE(QFile::exists(Path("out")));
  EXPECT_EQ(QFile(Path("out")).size(), 0);
  EXPECT_EQ(log.lines.last(), QStringLiteral("   -Error-C_KWToolDeCrypt::decryptFile >> error bad header in input file"));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/tiny", "KW"));
  EXPECT_FALSE(decrypt.decryptFile(Path("tiny"), Path("out"), kKey, 16, false, false));
  EXPECT_EQ(log.lines.last(), QStringLiteral("   -Error-C_KWToolDeCrypt::decryptFile >> error while reading input file"));
  // The first four bytes are complete, but the size field ends after two of its eight bytes. The
  // explicit length keeps the zero byte in the string.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/nosize", std::string("KW\x06\x02\x01\x00", 6)));
  EXPECT_FALSE(decrypt.decryptFile(Path("nosize"), Path("out"), kKey, 16, false, false));
  EXPECT_EQ(log.lines.last(), QStringLiteral("   -Error-C_KWToolDeCrypt::decryptFile >> error while reading input file"));
  // A complete header with size zero: reading succeeds and the version alone causes the refusal.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/v3", std::string("KW\x06\x03\x00\x00\x00\x00\x00\x00\x00\x00", 12)));
  EXPECT_FALSE(decrypt.decryptFile(Path("v3"), Path("out"), kKey, 16, false, false));
  EXPECT_EQ(log.lines.last(), QStringLiteral("   -Error-C_KWToolDeCrypt::decryptFile >> bad crypto version"));
}

TEST_F(CryptFileTest, StopRequestEndsAtTheFirstChunk) {
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", Pattern(100000).toStdString()));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/empty", ""));
  C_KWToolCrypt crypt;
  crypt.Stop();
  EXPECT_FALSE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 2, false, false));
  // The header is written before the stop request is looked at, hence 12 bytes and no data.
  EXPECT_EQ(QFile(Path("enc")).size(), 12);
  // An empty file has no chunk at which the request could be noticed, so it succeeds although the
  // tool is stopped.
  EXPECT_TRUE(crypt.cryptFile(Path("empty"), Path("enc0"), kKey, 16, 2, false, false));
  crypt.ResetStop();
  ASSERT_TRUE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 2, false, false));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/enc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  C_KWToolDeCrypt decrypt;
  decrypt.Stop();
  EXPECT_FALSE(decrypt.decryptFile(Path("enc"), Path("back"), kKey, 16, false, false));
  EXPECT_TRUE(decrypt.decryptFile(Path("enc0"), Path("back0"), kKey, 16, false, false));
  EXPECT_EQ(QFile(Path("back0")).size(), 0);
}

// Under a limit on file sizes, with SIGXFSZ at its default as a shell leaves
// it and ignored: a write that would pass the limit is refused before a byte
// of it is written, so the tool answers false with EFBIG ("File too large")
// and is never ended by the signal; its output holds only what fitted whole
// (the encrypted file's header, or nothing of the decrypted one).
TEST_F(CryptFileTest, ALimitOnFileSizesFailsTheToolsNeverTheSignal) {
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", Pattern(100).toStdString()));
  C_KWToolCrypt unlimited;
  ASSERT_TRUE(unlimited.cryptFile(Path("plain"), Path("enc"), kKey, 16, 2, false, false));
  // Under the limit of 64 bytes the 12-byte header fits, but the 104 bytes of blocks after it
  // would end at 116. Decryption writes no header and its 100 bytes are refused whole, which
  // leaves 0.
  const struct {
    const char* tool;
    std::function<bool()> run;
    qint64 left;
  } rows[] = {
      {"crypt",
       [&] { return C_KWToolCrypt().cryptFile(Path("plain"), Path("limited"), kKey, 16, 2, false, false); }, 12},
      {"decrypt", [&] { return C_KWToolDeCrypt().decryptFile(Path("enc"), Path("limited"), kKey, 16, false, false); },
       0},
  };
  for (const auto& row : rows) {
    for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
      SCOPED_TRACE(std::string(row.tool) + ", " + nvtest::Describe(signal));
      // The limit is set in a child process so that it does not bind the rest of the tests. Exit
      // code 120 means the limit could not be set, 121 that the text could not be handed back.
      const nvtest::ChildReport report = nvtest::InChild(false, dir, 0, [&](int fd) {
        if (!nvtest::LimitFileSizes(64, signal)) return 120;
        const bool done = row.run();
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        return nvtest::HandBack(fd, done ? "done" : std::strerror(error)) ? 0 : 121;
      });
      EXPECT_EQ(report.code, 0) << "-1: ended by a signal";
      EXPECT_EQ(report.text, "File too large");
      EXPECT_EQ(QFile(Path("limited")).size(), row.left);
    }
  }
}

}  // namespace

namespace {

// Keeps one row per message: command id, bytes done, bytes total.
struct ProgressLog : I_KWCommandReceive {
  std::vector<std::array<uint64_t, 3>> seen;
  bool Receive(const I_KWCommand* message) override {
    uint64_t done = 0, total = 0;
    message->GetULong64(0, done);
    message->GetULong64(1, total);
    seen.push_back({message->GetCommandID(), done, total});
    return true;
  }
};

TEST_F(CryptFileTest, ProgressReachesTheReceiverPerChunk) {
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", Pattern(70000).toStdString()));
  ProgressLog progress;
  C_KWToolCrypt crypt;
  crypt.SetReceiver(&progress);
  ASSERT_TRUE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 1, true, false));
  using Row = std::array<uint64_t, 3>;
  // 70000 bytes are two chunks of 32768 and a rest of 4464, so three messages arrive, and the last
  // has done equal to total.
  EXPECT_EQ(progress.seen, (std::vector<Row>{{10002, 32768, 70000}, {10002, 65536, 70000}, {10002, 70000, 70000}}));

  progress.seen.clear();
  C_KWToolDeCrypt decrypt;
  decrypt.SetReceiver(&progress);
  ASSERT_TRUE(decrypt.decryptFile(Path("enc"), Path("back"), kKey, 16, true, false));
  // The total is the size of the encrypted file, 70000 + 12, while the header is left out of the
  // bytes done. The last message therefore stays 12 short of its total even on success.
  EXPECT_EQ(progress.seen, (std::vector<Row>{{10003, 32768, 70012}, {10003, 65536, 70012}, {10003, 70000, 70012}}));

  // Without the progress flag nothing is sent.
  progress.seen.clear();
  ASSERT_TRUE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 1, false, false));
  EXPECT_TRUE(progress.seen.empty());
}

}  // namespace

namespace {

// The tools write through the file seam: a failed write of the header or of a
// chunk, or a full disk, fails the tool; a short write is completed.
TEST_F(CryptFileTest, WriteFaultsFailTheTools) {
  const QByteArray plain = Pattern(100000);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", plain.toStdString()));
  // The first write is the header, the second the first chunk.
  for (int nth : {1, 2}) {
    nvtest::FaultyFileSystem files;
    files.DiskFullAt(nth);
    C_KWToolCrypt crypt;
    EXPECT_FALSE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 2, false, false)) << nth;
  }
  {
    nvtest::FaultyFileSystem files;
    // The second write takes only part of the chunk. The tool has to send the rest, and the file
    // made here is the input of the decryptions below.
    files.ShortWrite(2);
    C_KWToolCrypt crypt;
    ASSERT_TRUE(crypt.cryptFile(Path("plain"), Path("enc"), kKey, 16, 2, false, false));
  }
  {
    nvtest::FaultyFileSystem files;
    // Decryption writes no header, so its first write already carries plain data.
    files.FailWrite(1);
    C_KWToolDeCrypt decrypt;
    EXPECT_FALSE(decrypt.decryptFile(Path("enc"), Path("back"), kKey, 16, false, false));
  }
  C_KWToolDeCrypt decrypt;
  // Runs after the fault objects have left their scopes. The full comparison shows that the short
  // write above lost or repeated no byte.
  ASSERT_TRUE(decrypt.decryptFile(Path("enc"), Path("back"), kKey, 16, false, false));
  EXPECT_EQ(ReadAll(dir + "/back"), plain);
}

}  // namespace

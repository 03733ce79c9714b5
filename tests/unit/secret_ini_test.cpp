/*
 * Tests the security-file reader and writer against files built byte by byte in the test from the
 * format alone: an eight-byte signature, a 32-bit key at offset 10, a checksum word at offset 20,
 * and 76 data bytes scattered after offset 30 by the key's nibbles and each passed through a byte
 * codec. HandLaid builds such a file over a given filler, so a written file can be compared with
 * it byte for byte and hand-made files can be fed to the reader. Each test works in a fresh
 * TempDir, the directory where the tests find the main and backup copies that SecretIni uses. The
 * tests cover which copy is read, which copy is rewritten from the other, and which error is
 * thrown when neither copy can be used.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/error_class.h"
#include "platform/win32.h"
#include "security/secret_ini.h"
#include "security/secure_store.h"
#include "support/temp_dir.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

const char kMain[] = "SecurInf.cfg";
const char kBackup[] = "Securinf.bkp";

// ---- a security file laid out by hand, from the format alone ---------------

uint32_t Word(const std::string& file, size_t at) {
  uint32_t value = 0;
  // Builds the little-endian word from its highest byte down, so the word is b0 | b1<<8 | b2<<16 |
  // b3<<24. The caller must leave four bytes from at onward.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(file[at + i]);
  return value;
}

void PutWord(std::string* file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*file)[at + i] = static_cast<char>(value >> (8 * i));
}

// Sums every little-endian word except word 5, which is the checksum at offset 20, and wraps on
// overflow. 360 words cover the whole 1440-byte file; the reader also accepts a sum over the first
// 264 words.
uint32_t FullSum(const std::string& file, int words = 360) {
  uint32_t sum = 0;
  for (int w = 0; w < words; ++w)
    if (w != 5) sum += Word(file, 4 * w);
  return sum;
}

struct Content {
  std::string admin, operator_;
  int32_t settings[11];
};

// Data bytes in file order: the two 16-byte password fields, then the
// words as Settings 0, 2, 1, 3, 4, 5, 10, 6, 7, 8, 9, low byte first.
std::string HandLaid(uint32_t key, const Content& content, const std::string& filler) {
  // The filler must be at least 1440 bytes long, because data reaches offset 1321 and FullSum
  // reads 360 words. Every byte that is not placed below keeps the filler's value.
  std::string file = filler;
  file.replace(0, 8, "Security");
  PutWord(&file, 10, key);
  std::vector<std::string> fields = {content.admin, content.operator_};
  // Pads short passwords with zeros, so a 16-byte field holds up to 15 characters and their
  // terminator.
  for (auto& f : fields) f.resize(16, '\0');
  for (int index : {0, 2, 1, 3, 4, 5, 10, 6, 7, 8, 9}) {
    std::string word(4, '\0');
    PutWord(&word, 0, static_cast<uint32_t>(content.settings[index]));
    fields.push_back(word);
  }
  size_t cursor = 30;
  for (const std::string& field : fields) {
    uint32_t reg = 0;
    for (size_t i = 0; i < field.size(); ++i) {
      // The register reloads the key at bytes 0 and 8 of each field. A 16-byte password therefore
      // walks all eight nibbles twice, and a 4-byte word uses only the lowest four.
      if (i == 0 || i == 8) reg = key;
      // Each byte moves the cursor forward by the current nibble plus one, and the write then
      // steps one further. With key 0 the first byte lands at 31 and the next at 33.
      cursor += (reg & 0xF) + 1;
      reg >>= 4;
      // Adds i+100, xors with 4i, subtracts i, all mod 256, then rotates right by one. For 'a' at
      // index 0: 97+100 gives 197 (0xC5), and the rotation gives 0xE2.
      uint8_t t = static_cast<uint8_t>(((static_cast<uint8_t>(field[i]) + i + 100) ^ (4 * i)) - i);
      file[cursor] = static_cast<char>(static_cast<uint8_t>(t >> 1 | t << 7));
      ++cursor;
    }
  }
  // The checksum goes in last because it sums every other word, including the signature and the
  // key.
  PutWord(&file, 20, FullSum(file));
  return file;
}

std::string Filler(uint8_t seed) {
  std::string filler(1440, '\0');
  // The bytes follow seed + 7i mod 256, so no filler is all zeros, and different seeds give the
  // two copies different bytes.
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>(seed + i * 7);
  return filler;
}

// These are the contents a Blank object writes: empty passwords, and every setting 1 except
// Settings[8], which is 0.
const Content kDefaults = {"", "", {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1}};

void ExpectContent(const SecretIni& secret, const Content& content) {
  // The passwords are compared as C strings, so each one counts only up to its first zero.
  EXPECT_EQ(std::string(secret.AdminPassword), content.admin);
  EXPECT_EQ(std::string(secret.OperatorPassword), content.operator_);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(secret.Settings[i], content.settings[i]) << "word " << i;
}

// The error a construction raises, or code 0.
ErrorClass ConstructionError() {
  try {
    // The object is destroyed at the end of the try. A construction that succeeds may still have
    // rewritten either copy.
    SecretIni secret(kMain);
  } catch (ErrorClass& error) {
    return error;
  }
  return ErrorClass("", 0);
}

// ---- the walk, the codec and the sums --------------------------------------

TEST(SecurityFile, ScatterWalkPlacesEveryDataByte) {
  int32_t offsets[SecretIni::kDataBytes];
  SecretIni::ScatterOffsets(0, offsets);
  // With key 0 every step is 1 plus the write's own step, so byte n lands at 31+2n.
  for (int n = 0; n < SecretIni::kDataBytes; ++n) EXPECT_EQ(offsets[n], 31 + 2 * n);
  SecretIni::ScatterOffsets(0xFFFFFFFFu, offsets);
  // With all nibbles 15 each step is 16 plus 1, so byte n lands at 46+17n. The 76th byte lands at
  // 46+17*75 = 1321, inside the file.
  for (int n = 0; n < SecretIni::kDataBytes; ++n) EXPECT_EQ(offsets[n], 46 + 17 * n);
  EXPECT_EQ(offsets[SecretIni::kDataBytes - 1], 1321);

  struct KeyCase {
    uint32_t key;
    int32_t first[16];
  };
  // For 0x12345678 the low nibble 8 places the first byte at 30+8+1 = 39, and the next nibble 7
  // places the second at 40+7+1 = 48.
  const KeyCase cases[] = {
      {0x12345678u, {39, 48, 56, 63, 69, 74, 78, 81, 91, 100, 108, 115, 121, 126, 130, 133}},
      {0x95833043u, {34, 40, 42, 47, 52, 62, 69, 80, 85, 91, 93, 98, 103, 113, 120, 131}},
  };
  for (const KeyCase& c : cases) {
    SecretIni::ScatterOffsets(c.key, offsets);
    for (int n = 0; n < 16; ++n) EXPECT_EQ(offsets[n], c.first[n]) << std::hex << c.key << " byte " << n;
    // The next field starts again from the lowest nibble.
    EXPECT_EQ(offsets[16], offsets[15] + 1 + static_cast<int32_t>(c.key & 0xF) + 1);
  }
}

TEST(SecurityFile, ByteCodec) {
  // The expected values follow the codec traced in HandLaid. The loop then checks that DecodeByte
  // undoes EncodeByte for every byte at every index of a 16-byte field.
  EXPECT_EQ(SecretIni::EncodeByte('a', 0), 0xE2);
  EXPECT_EQ(SecretIni::EncodeByte('b', 1), 0x61);
  EXPECT_EQ(SecretIni::EncodeByte('c', 2), 0xDF);
  for (int index = 0; index < 16; ++index) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(SecretIni::DecodeByte(SecretIni::EncodeByte(static_cast<uint8_t>(b), index), index), b)
          << "byte " << b << " index " << index;
    }
  }
}

// ---- reading and writing ---------------------------------------------------

TEST(SecurityFile, WrittenDefaultsReadBackAndOnlyTheMainFileIsWritten) {
  TempDir dir(true);
  {
    // Blank builds the object without reading any file. The backup appears only after a later
    // read.
    SecretIni blank(kMain, SecretIni::Blank{});
    EXPECT_EQ(blank.Write(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / kBackup));
  std::string file = ReadBytes(dir / kMain);
  ASSERT_EQ(file.size(), 1440u);
  EXPECT_EQ(file.substr(0, 8), "Security");
  uint32_t key = Word(file, 10);
  // The writer's key always keeps bits 15 and 31 clear.
  EXPECT_EQ(key & 0x80008000u, 0u);
  EXPECT_EQ(Word(file, 20), FullSum(file));
  // Exactly the bytes the format gives for this key, over the writer's own
  // filler.
  EXPECT_EQ(file, HandLaid(key, kDefaults, file));

  SecretIni secret(kMain);
  ExpectContent(secret, kDefaults);
  // Reading the main copy brings the backup in step.
  EXPECT_EQ(ReadBytes(dir / kBackup), file);
}

TEST(SecurityFile, PasswordsAndWordsGoThroughAWriteAndARead) {
  TempDir dir(true);
  // The 15-character admin password fills its field except for the terminator. The settings -1,
  // INT_MAX and INT_MIN make every bit and the sign of a word pass through.
  Content content = {"123456789012345", "abc", {-1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7FFFFFFF, -2147483647 - 1}};
  {
    SecretIni blank(kMain, SecretIni::Blank{});
    std::strcpy(blank.AdminPassword, content.admin.c_str());
    std::strcpy(blank.OperatorPassword, content.operator_.c_str());
    std::memcpy(blank.Settings, content.settings, sizeof blank.Settings);
    EXPECT_EQ(blank.Write(), 1);
  }
  std::string file = ReadBytes(dir / kMain);
  // The key is taken from the written file because the writer chooses it.
  EXPECT_EQ(file, HandLaid(Word(file, 10), content, file));
  SecretIni secret(kMain);
  ExpectContent(secret, content);
}

TEST(SecurityFile, HandLaidFilesAreRead) {
  TempDir dir(true);
  Content content = {"Admin", "\xCE\xEF\xE5\xF0", {5, 4, 3, 2, 1, 0, -1, -2, 1, -4, -5}};
  // Keys 0 and all ones are the shortest and longest walks. The operator password's bytes are all
  // above 0x7F.
  for (uint32_t key : {0u, 0xFFFFFFFFu, 0x12345678u, 0x95833043u}) {
    WriteBytes(dir / kMain, HandLaid(key, content, Filler(static_cast<uint8_t>(key))));
    SecretIni secret(kMain);
    ExpectContent(secret, content);
  }
}

TEST(SecurityFile, ChecksumTakesTheFullOrTheShortSumAndIgnoresTheSignature) {
  TempDir dir(true);
  const std::string good = HandLaid(0x12345678u, {"adm", "op", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, Filler(3));
  std::string shortSum = good;
  // The ASSERT below makes sure this short sum differs from the full one, so this case is not
  // simply the good file again.
  PutWord(&shortSum, 20, FullSum(good, 264));
  ASSERT_NE(FullSum(good, 264), FullSum(good));
  std::string signature = good;
  // The signature is changed and the sum recomputed over it, which shows that only the sum is
  // checked.
  signature.replace(0, 8, "Insecure");
  PutWord(&signature, 20, FullSum(signature));
  // A shorter file reads as zeros past its end.
  std::string shortFile = good.substr(0, 1300);
  // The file is cut to 1300 bytes. Its checksum is taken as if it were padded with zeros to 1440
  // bytes.
  PutWord(&shortFile, 20, FullSum(shortFile + std::string(140, '\0')));

  for (const std::string* file : {&shortSum, &signature, &shortFile}) {
    WriteBytes(dir / kMain, *file);
    // The backup is removed first, so its reappearance, equal to the file, shows the main copy was
    // accepted.
    std::filesystem::remove(dir / kBackup);
    SecretIni secret(kMain);
    EXPECT_STREQ(secret.AdminPassword, "adm");
    EXPECT_EQ(ReadBytes(dir / kBackup), *file);
  }
}

TEST(SecurityFile, EveryChangedByteSendsTheReaderToTheBackup) {
  TempDir dir(true);
  const Content mainContent = {"main", "m", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const Content backupContent = {"backup", "b", {2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 2}};
  const std::string main = HandLaid(0x0A1B2C3Du, mainContent, Filler(1));
  const std::string backup = HandLaid(0x12345678u, backupContent, Filler(2));
  for (size_t i = 0; i < main.size(); ++i) {
    std::string changed = main;
    // Flipping the low bit of any byte, whether signature, key, filler, data or the checksum
    // itself, breaks the sum. The main copy must then fail, be read from the backup and be
    // overwritten with it.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    WriteBytes(dir / kMain, changed);
    WriteBytes(dir / kBackup, backup);
    SecretIni secret(kMain);
    ASSERT_STREQ(secret.AdminPassword, "backup") << "byte " << i;
    ASSERT_EQ(ReadBytes(dir / kMain), backup) << "byte " << i;
  }
}

TEST(SecurityFile, MissingAndDamagedCopies) {
  TempDir dir(true);
  const std::string good = HandLaid(0x95833043u, {"adm", "op", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, Filler(4));
  std::string bad = good;
  // One data-area byte is changed without correcting the checksum.
  bad[200] = static_cast<char>(bad[200] + 1);

  // Both missing: "cannot open", with the name given, not the path.
  ErrorClass none = ConstructionError();
  // Code 600 means no copy could be opened. The text names the file but not its path.
  EXPECT_EQ(none.Code, 600);
  EXPECT_STREQ(none.Text, "Ошибка открытия файла SecurInf.cfg");

  // Main missing, backup good: read, and the main copy made from it.
  WriteBytes(dir / kBackup, good);
  {
    SecretIni secret(kMain);
    EXPECT_STREQ(secret.AdminPassword, "adm");
  }
  EXPECT_EQ(ReadBytes(dir / kMain), good);

  // Main missing or damaged, backup damaged: the file is spoilt.
  const char* spoilt = "Файл SecurInf.cfg запорчен. Вероятно придётся производить переинсталяцию программы.";
  std::filesystem::remove(dir / kMain);
  WriteBytes(dir / kBackup, bad);
  ErrorClass missing = ConstructionError();
  // Code 601: the backup opened but its checksum fails, so the file is reported as spoilt.
  EXPECT_EQ(missing.Code, 601);
  EXPECT_STREQ(missing.Text, spoilt);
  WriteBytes(dir / kMain, bad);
  EXPECT_EQ(ConstructionError().Code, 601);
  // With both copies bad, the main copy is left as it was.
  EXPECT_EQ(ReadBytes(dir / kMain), bad);

  // Main damaged, backup missing: as if neither could be opened.
  std::filesystem::remove(dir / kBackup);
  // A damaged main copy with no backup gives 600, the same as both copies missing.
  EXPECT_EQ(ConstructionError().Code, 600);
}

TEST(SecurityFile, FilesTooShortForTheirChecksumAreDamaged) {
  TempDir dir(true);
  const std::string good = HandLaid(0x1234u, {"adm", "", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, Filler(5));
  // An empty file would sum to its own zero checksum.
  for (size_t size : {0, 10, 23}) {
    WriteBytes(dir / kMain, std::string(size, '\0'));
    WriteBytes(dir / kBackup, good);
    SecretIni secret(kMain);
    EXPECT_STREQ(secret.AdminPassword, "adm") << size;
    EXPECT_EQ(ReadBytes(dir / kMain), good) << size;
  }
  std::filesystem::remove(dir / kMain);
  // An empty backup still opens, so the missing main copy gives 601, not 600.
  WriteBytes(dir / kBackup, "");
  EXPECT_EQ(ConstructionError().Code, 601);
}

// All zeros is what a power loss often leaves of a file; they sum to a
// checksum of zero, but no security file is all zeros, its filler being
// random. Such a file is damaged, whatever its length: never read, and
// never copied over a good backup.
TEST(SecurityFile, FilesWithoutANonzeroByteAreDamaged) {
  TempDir dir(true);
  const std::string good = HandLaid(0x4321u, {"adm", "op", {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1}}, Filler(7));
  // The sizes run from the first length that holds a whole checksum word to past the file's 1440
  // bytes.
  for (size_t size : {24, 30, 1000, 1440, 2000}) {
    const std::string zeros(size, '\0');
    WriteBytes(dir / kMain, zeros);
    WriteBytes(dir / kBackup, good);
    {
      SecretIni secret(kMain);
      EXPECT_STREQ(secret.AdminPassword, "adm") << size;
    }
    EXPECT_EQ(ReadBytes(dir / kMain), good) << size;
    EXPECT_EQ(ReadBytes(dir / kBackup), good) << size;

    WriteBytes(dir / kMain, good);
    // With a good main copy, a zeroed backup is rewritten from the main copy.
    WriteBytes(dir / kBackup, zeros);
    {
      SecretIni secret(kMain);
      EXPECT_STREQ(secret.AdminPassword, "adm") << size;
    }
    EXPECT_EQ(ReadBytes(dir / kBackup), good) << size;

    WriteBytes(dir / kMain, zeros);
    WriteBytes(dir / kBackup, zeros);
    EXPECT_EQ(ConstructionError().Code, 601) << size;
  }
}

// Reading the security object, at its construction and at every read after,
// loads the credential store beside it.
TEST(SecurityFile, ConstructionAndEveryReadLoadTheCredentialStore) {
  TempDir dir(true);
  WriteBytes(dir / kMain, HandLaid(0x99u, kDefaults, Filler(8)));
  {
    CSecureStore store;
    store.SetUser("recorder");
    store.SetPassword("first");
    ASSERT_TRUE(store.Save());
  }
  SecretIni secret(kMain);
  // Constructing the object reads the file and loads the store saved just above.
  EXPECT_EQ(secret.Store->Loaded, 1);
  EXPECT_STREQ(secret.Store->UserName, "recorder");
  EXPECT_STREQ(secret.Store->Password, "first");
  {
    CSecureStore store;
    store.SetUser("recorder");
    store.SetPassword("second");
    ASSERT_TRUE(store.Save());
  }
  // A later Read(false), which the test expects to return 0, loads the store again and picks up
  // the new password.
  EXPECT_EQ(secret.Read(false), 0);
  EXPECT_STREQ(secret.Store->Password, "second");
}

TEST(SecurityFile, APasswordFieldWithoutTerminatingZeroIsCutTo15) {
  TempDir dir(true);
  // Each password fills all 16 bytes of its field, leaving no terminator.
  Content content = {"ABCDEFGHIJKLMNOP", "0123456789abcdef", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  WriteBytes(dir / kMain, HandLaid(0x55u, content, Filler(6)));
  SecretIni secret(kMain);
  EXPECT_STREQ(secret.AdminPassword, "ABCDEFGHIJKLMNO");
  EXPECT_STREQ(secret.OperatorPassword, "0123456789abcde");
  // Settings[0] is the first word after the password fields and still reads correctly.
  EXPECT_EQ(secret.Settings[0], 1);
}

TEST(SecurityFile, PathsComeFromTheCurrentDirectory) {
  TempDir dir(true);
  SecretIni secret(kMain, SecretIni::Blank{});
  char directory[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof directory, directory), 0u);
  // Both paths join the current directory and the name with a backslash. The backup's name comes
  // from the reader, not from the name passed in.
  EXPECT_EQ(std::string(secret.MainPath), std::string(directory) + "\\SecurInf.cfg");
  EXPECT_EQ(std::string(secret.BackupPath), std::string(directory) + "\\Securinf.bkp");
}

TEST(SecurityFile, CopiesHaveTheirOwnStore) {
  TempDir dir(true);
  SecretIni secret(kMain, SecretIni::Blank{});
  std::strcpy(secret.AdminPassword, "adm");
  secret.Settings[8] = 1;
  // The copy gets a Store of its own but copies the passwords, settings and paths.
  SecretIni copy(secret);
  EXPECT_NE(copy.Store, secret.Store);
  EXPECT_STREQ(copy.AdminPassword, "adm");
  EXPECT_EQ(copy.Settings[8], 1);
  EXPECT_STREQ(copy.MainPath, secret.MainPath);

  SecretIni other("Other.cfg", SecretIni::Blank{});
  CSecureStore* own = other.Store;
  // Assignment copies the contents and paths but keeps the target's own Store.
  other = secret;
  EXPECT_EQ(other.Store, own);
  EXPECT_STREQ(other.AdminPassword, "adm");
  EXPECT_STREQ(other.MainPath, secret.MainPath);
}

}  // namespace

// The resolver with real libraries and the real registry store; only the
// program's own file name is stood in for, so that "beside the program" can
// be a test folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "TestSupport.h"
#include "foundation/delayload/DelayImport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "platform/Registry.h"

namespace {

// One import table per library name: a library's handle stays with its table.
#define PROBE_TABLE(id, attributes, dll, initName)                                         \
  const char* const id##Names[] = {initName, "DelayProbePath"};                          \
  void* id##Slots[2];                                                                     \
  void* id##Module;                                                                       \
  const DelayImportDescriptor id##Table{attributes, dll, &id##Module, id##Slots, id##Names, \
                                        2};                                               \
  NV_DELAY_THUNK(id##Table, 0, void, id##Init, (), ())                                    \
  NV_DELAY_THUNK(id##Table, 1, const char*, id##Path, (), ())

// Slots and handles last for the whole process, and a filled slot never reaches the helper again,
// so the tests take separate tables rather than depend on their order. Miss asks for an absent
// function in slot 0 but a real one in slot 1; Bad lacks the attribute bit.
PROBE_TABLE(Beside, kDelayAttributesRva, "libProbeBeside.so", "DelayProbeInitialize")
PROBE_TABLE(Reg, kDelayAttributesRva, "libProbeReg.so", "DelayProbeInitialize")
PROBE_TABLE(None, kDelayAttributesRva, "libProbeNone.so", "DelayProbeInitialize")
PROBE_TABLE(Long, kDelayAttributesRva, "libProbeWithANameOfFortyCharactersXYZ.so", "DelayProbeInitialize")
PROBE_TABLE(Miss, kDelayAttributesRva, "libProbeMiss.so", "DelayProbeAbsent")
PROBE_TABLE(Bad, 0, "libProbeBad.so", "DelayProbeInitialize")

class ProgramIn : public DelayLoadOsCalls {
 public:
  std::string program;
  // Rises only when a load gets as far as the registry, so an unchanged count shows that the
  // registry was not asked.
  int keyOpens = 0;
  uint32_t GetModuleFileNameA(char* buffer, uint32_t size) override {
    // Without room for the terminating zero it reports failure, and LoadDll then skips the folder
    // beside the program.
    if (program.size() + 1 > size) return 0;
    std::copy(program.begin(), program.end(), buffer);
    buffer[program.size()] = '\0';
    return static_cast<uint32_t>(program.size());
  }
  int RegOpenKeyExA(plat::RegRoot root, const char* subKey, uint32_t access, void** key) override {
    ++keyOpens;
    return DelayLoadOsCalls::RegOpenKeyExA(root, subKey, access, key);
  }
};

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DelayLoadOsCalls::Instance();
    // No such program file has to exist: the resolver uses the path only up to its last slash.
    calls_.program = nvtest::MakeTempDir("prog") + "/program";
    DelayLoadOsCalls::Instance() = &calls_;
  }
  // Puts the former calls back, since the pointer is shared by the module and calls_ dies with the
  // fixture.
  void TearDown() override { DelayLoadOsCalls::Instance() = saved_; }

  // A copy of the probe library under `name` in a folder of its own (or beside the program).
  std::string Place(const std::string& name, bool besideProgram = false) {
    std::string folder = besideProgram
                             ? std::filesystem::path(calls_.program).parent_path().string()
                             : nvtest::MakeTempDir("lib");
    std::string path = folder + "/" + name;
    // copy_file throws when the target exists, so a name can be placed only once in the same
    // folder.
    std::filesystem::copy_file(NV_PROBE_LIB, path);
    return path;
  }
  // The registry value; `terminated` false stores the text without its zero.
  static void Register(int family, const std::string& name, const std::string& path,
                       bool terminated = true) {
    plat::RegKey key;
    // A failed ASSERT leaves only this helper, not the test that called it; the test would go on
    // without the value.
    ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(family),
                                   plat::kKeyAllAccess, key),
              plat::kSuccess);
    // The stored size decides about the zero: "/a/b.so" is 8 bytes with it and 7 without.
    ASSERT_EQ(key.SetValue(name, plat::kRegSz, path.c_str(), path.size() + (terminated ? 1 : 0)),
              plat::kSuccess);
  }

  ProgramIn calls_;
  DelayLoadOsCalls* saved_ = nullptr;
};

TEST(ResolverKeys, FamilySelectsTheKey) {
  EXPECT_EQ(DelayLoadResolver::KeyPath(100), "Software\\Norvane\\KEL\\Delay Loading\\100");
  EXPECT_EQ(DelayLoadResolver::KeyPath(300), "Software\\Norvane\\KEL\\Delay Loading\\300");
  // Only 0 has a key of its own; a negative family is simply printed into the path.
  EXPECT_EQ(DelayLoadResolver::KeyPath(-1), "Software\\Norvane\\KEL\\Delay Loading\\-1");
  EXPECT_EQ(DelayLoadResolver::KeyPath(0), "Software\\Veldmark Group\\Norvane\\Delay Loading");
}

TEST_F(Resolver, ACopyBesideTheProgramWinsOverTheRegistry) {
  std::string beside = Place("libProbeBeside.so", true);
  // The same file name in two folders: the path that the library reports about itself tells which
  // copy was loaded.
  Register(100, "libProbeBeside.so", Place("libProbeBeside.so"));
  // Preset to values the resolver would not leave by chance, so that a cleared name and an
  // untouched kind can be told apart.
  DelayLoadError error{-1, "x", "y"};
  EXPECT_EQ(DelayLoadResolver::Bind(100, BesideInit, &error), 0);
  EXPECT_EQ(error.kind, -1);  // not written on success
  EXPECT_STREQ(error.dllName, "");
  // Slot 1 is still empty here, but the handle is set, so this call only looks the function up.
  EXPECT_EQ(std::string(BesidePath()), beside);
  // Bound: a second Bind calls straight through.
  int opens = calls_.keyOpens;
  EXPECT_EQ(DelayLoadResolver::Bind(100, BesideInit, nullptr), 0);
  EXPECT_EQ(calls_.keyOpens, opens);
}

TEST_F(Resolver, TheRegistryNamesTheLibraryOfTheFamily) {
  // Stored without its terminating zero, under the key of family -1.
  std::string path = Place("libProbeReg.so");
  // No copy lies beside the program, so the load can succeed only through the value under this
  // family's key.
  Register(-1, "libProbeReg.so", path, false);
  EXPECT_EQ(DelayLoadResolver::Bind(-1, RegInit, nullptr), 0);
  EXPECT_EQ(std::string(RegPath()), path);
}

TEST_F(Resolver, AMissingLibraryIsKindOne) {
  DelayLoadError error{};
  // A failed load leaves both handle and slot null, which is why the same table can be tried again
  // and again below.
  EXPECT_EQ(DelayLoadResolver::Bind(100, NoneInit, &error), 1);  // no value at all
  EXPECT_EQ(error.kind, 1);
  EXPECT_STREQ(error.dllName, "libProbeNone.so");
  EXPECT_STREQ(error.procName, "");
  std::string real = Place("libProbeNone.so");
  // This path leads to a real file, so its refusal comes from the missing leading slash and not
  // from a missing library.
  std::string relative = std::filesystem::relative(real).string();
  for (const std::string& value : {std::string(), relative, std::string("libProbeNone.so")}) {
    Register(100, "libProbeNone.so", value);
    EXPECT_EQ(DelayLoadResolver::Bind(100, NoneInit, nullptr), 1) << value;
  }
  // The full path to that same file binds, which shows that the earlier failures left nothing
  // behind.
  Register(100, "libProbeNone.so", real);
  EXPECT_EQ(DelayLoadResolver::Bind(100, NoneInit, nullptr), 0);

  EXPECT_EQ(DelayLoadResolver::Bind(100, LongInit, &error), 1);
  // The field holds 32 bytes, so the 40-character name keeps 31 characters and the terminating
  // zero.
  EXPECT_STREQ(error.dllName, "libProbeWithANameOfFortyCharact");
  EXPECT_EQ(std::string(error.dllName).size(), 31u);
}

TEST_F(Resolver, AMissingProcedureIsKindTwoAndABadDescriptorKindThree) {
  Register(100, "libProbeMiss.so", Place("libProbeMiss.so"));
  DelayLoadError error{};
  // The library loads and the lookup of slot 0 then fails, so both names are reported.
  EXPECT_EQ(DelayLoadResolver::Bind(100, MissInit, &error), 2);
  EXPECT_EQ(error.kind, 2);
  EXPECT_STREQ(error.dllName, "libProbeMiss.so");
  EXPECT_STREQ(error.procName, "DelayProbeAbsent");
  // The library itself was bound: its other functions work.
  EXPECT_NE(std::string(MissPath()).find("libProbeMiss.so"), std::string::npos);

  Register(100, "libProbeBad.so", Place("libProbeBad.so"));
  // The descriptor is refused before any load is tried, so the library registered for it makes no
  // difference. Its name is still reported because the helper records it before the check.
  EXPECT_EQ(DelayLoadResolver::Bind(100, BadInit, &error), 3);
  EXPECT_EQ(error.kind, 3);
  EXPECT_STREQ(error.dllName, "libProbeBad.so");
  EXPECT_THROW(BadPath(), DelayLoadException);  // outside Bind the failure reaches the caller
}

}  // namespace

// Registry values with Windows-1252 names and texts, through the platform's registry calls.

#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sfs::platform {
namespace {

#ifdef _WIN32
// What the wide API itself reads, independent of our conversions.
std::wstring WideValue(const std::wstring& key, const std::wstring& name) {
  wchar_t buf[256] = {};
  // The size counts bytes: 512 - 2 = 510 with a 2-byte wchar_t, so the last element of the zeroed
  // buffer stays zero and ends the text.
  DWORD size = sizeof buf - sizeof(wchar_t);
  // The flag admits string values only, so a value of another type answers the marker text just as
  // an absent one does.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return L"<missing>";
  return buf;
}

TEST(RegistryTest, Windows1252TextsAreStoredAsTheSameCharacters) {
  const std::string key = "Software\\TavorTest\\Caf\xE9";
  // Byte 80 is the euro sign in Windows-1252 but U+20AC in UTF-16, so merely widening each byte
  // would fail here; E9 alone would not show it.
  const std::string value = "C:\\Caf\xE9 \x80\\Uninstall.exe";
  ASSERT_TRUE(RegistryWriteString(TRegistryRoot::CurrentUser, key, "Dipl\xF4me", value));
  ASSERT_TRUE(RegistryWriteNumber(TRegistryRoot::CurrentUser, key, "EstimatedSize", 42));
  EXPECT_EQ(WideValue(L"Software\\TavorTest\\Caf\u00E9", L"Dipl\u00F4me"),
            L"C:\\Caf\u00E9 \u20AC\\Uninstall.exe");
  std::string back;
  EXPECT_TRUE(RegistryReadString(TRegistryRoot::CurrentUser, key, "Dipl\xF4me", back));
  EXPECT_EQ(back, value);
  EXPECT_FALSE(RegistryReadString(TRegistryRoot::CurrentUser, key, "EstimatedSize", back))
      << "a number is no string";
  EXPECT_TRUE(RegistryDeleteKey(TRegistryRoot::CurrentUser, key));
  EXPECT_FALSE(RegistryReadString(TRegistryRoot::CurrentUser, key, "Dipl\xF4me", back));
  // The parent goes last, after the key inside it; this is cleanup, so the result is not checked.
  RegistryDeleteKey(TRegistryRoot::CurrentUser, "Software\\TavorTest");
}
#else
// Without a registry the calls answer false instead of raising.
TEST(RegistryTest, NoRegistryAndNothingTouched) {
  EXPECT_FALSE(RegistrySupported());
  std::string back;
  EXPECT_FALSE(RegistryWriteString(TRegistryRoot::CurrentUser, "Software\\T", "n", "v"));
  EXPECT_FALSE(RegistryReadString(TRegistryRoot::CurrentUser, "Software\\T", "n", back));
  EXPECT_FALSE(RegistryDeleteKey(TRegistryRoot::CurrentUser, "Software\\T"));
}
#endif

}  // namespace
}  // namespace sfs::platform

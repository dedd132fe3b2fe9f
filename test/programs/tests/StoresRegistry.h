#pragma once
// The registry text that names a copy of the sample mail stores, with the
// classes the agent's message verbs look up, for the writer tables.
#include <string>

namespace programstest {

inline std::string StoresRegistry(const std::string& mailstore, const std::string& oestore) {
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID]\n"
         "@=\"{4E4F5256-4F4C-4B00-8000-000000000001}\"\n\n"
         "[HKEY_CLASSES_ROOT\\Outlook.Application\\CurVer]\n@=\"Outlook.Application.14\"\n\n"
         "[HKEY_CLASSES_ROOT\\Redemption.SafeMailItem\\CLSID]\n"
         "@=\"{4E4F5256-4F4C-4B00-8000-000000000002}\"\n\n"
         "[HKEY_CLASSES_ROOT\\Redemption.SafeContactItem\\CLSID]\n"
         "@=\"{4E4F5256-4F4C-4B00-8000-000000000003}\"\n\n"
         "[HKEY_CURRENT_USER\\Software\\Norvane\\MailStore]\n"
         "\"Root\"=\"" + mailstore + "\"\n\"OERoot\"=\"" + oestore + "\"\n";
}

}  // namespace programstest

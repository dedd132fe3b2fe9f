#pragma once
// What the mail agent needs in the writer tables: its configuration beside
// it, and the registry text that names a copy of the sample mail stores,
// with the classes the agent's message verbs look up.
#include <string>

namespace programstest {

// The agent's CoreConf.ini.
inline const char* const kAgentConfiguration =
    R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},)"
    R"({"name":"CLIENT_NAME","value":"Hoardline","description":""},)"
    R"({"name":"REDEMPTION_64_DLL","value":"Redemption.","description":""},)"
    R"({"name":"REDEMPTION_32_DLL","value":"Redemption.","description":""},)"
    R"({"name":"REDEMPTION_CLASSPREFIX","value":"Safe","description":""}])";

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

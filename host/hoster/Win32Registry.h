/*
 * Declares the registry implementation used through the Registry interface. The class adds no
 * fields, so an object carries nothing from one call to the next and each call names its full key
 * path under the hive.
 */
#pragma once
// Registry access over the machine hive, in the process's own (64-bit) view:
// reads with KEY_READ, writes, creations and deletions with KEY_ALL_ACCESS.
// Failures are traced (category 1) with the texts operators know.
#include "host/hoster/Registry.h"

// When an error pointer is given, each call sets it: 0 on success, a small nonzero code on
// failure. Methods returning bool also signal failure with false.
class Win32Registry : public Registry {
 public:
  int getSubkeysCount(const std::string& keyPath, int* error = nullptr) override;
  std::string getSubkeyPath(const std::string& keyPath, int index, int* error = nullptr) override;
  // Adds to the list and returns its total size, so pass an empty list to get a plain subkey
  // count.
  int getSubkeys(const std::string& keyPath, std::vector<std::string>& list,
                 int* error = nullptr) override;
  bool createSubkey(const std::string& keyPath, const std::string& name,
                    int* error = nullptr) override;
  bool deleteSubkey(const std::string& keyPath, const std::string& name,
                    int* error = nullptr) override;
  // On failure the value keeps what it held; the wide, binary and DWORD reads do the same.
  bool getStringValue(const std::string& keyPath, const std::string& valueName, std::string& value,
                      int* error = nullptr) override;
  bool setStringValue(const std::string& keyPath, const std::string& valueName,
                      const std::string& value, int* error = nullptr) override;
  bool getStringValueW(const std::string& keyPath, const std::string& valueName,
                       std::wstring& value, int* error = nullptr) override;
  bool setStringValueW(const std::string& keyPath, const std::string& valueName,
                       const std::wstring& value, int* error = nullptr) override;
  bool getBinaryData(const std::string& keyPath, const std::string& valueName,
                     std::vector<uint8_t>& data, int* error = nullptr) override;
  bool setBinaryData(const std::string& keyPath, const std::string& valueName,
                     const std::vector<uint8_t>& data, int* error = nullptr) override;
  bool getDWORDValue(const std::string& keyPath, const std::string& valueName, uint32_t& value,
                     int* error = nullptr) override;
  bool setDWORDValue(const std::string& keyPath, const std::string& valueName, uint32_t value,
                     int* error = nullptr) override;
  // The exception among the value reads: the list is emptied even when the read fails.
  bool getMultiStringValue(const std::string& keyPath, const std::string& valueName,
                           std::vector<std::string>& list, int* error = nullptr) override;
};

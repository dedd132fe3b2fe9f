#pragma once
// The host's access to its configuration under HKEY_LOCAL_MACHINE. Keys are
// named by their path below it ("SOFTWARE\Norvane\KEL\DLLHoster"); each
// operation opens its key, does its work and closes it again, so an object
// holds no handles and any thread may call it.
//
// Every operation takes an optional error code last: 0 no error, 1 not found,
// 2 the value has another type than the one read, 3 any other failure, 5
// access denied.
#include <cstdint>
#include <string>
#include <vector>

class Registry {
 public:
  virtual ~Registry() = default;

  virtual int getSubkeysCount(const std::string& keyPath, int* error = nullptr) = 0;
  // keyPath + "\" + the name of the sub key at index; empty on any failure.
  virtual std::string getSubkeyPath(const std::string& keyPath, int index,
                                    int* error = nullptr) = 0;
  // Appends the sub keys' names; answers the list's new size.
  virtual int getSubkeys(const std::string& keyPath, std::vector<std::string>& list,
                         int* error = nullptr) = 0;
  virtual bool createSubkey(const std::string& keyPath, const std::string& name,
                            int* error = nullptr) = 0;
  virtual bool deleteSubkey(const std::string& keyPath, const std::string& name,
                            int* error = nullptr) = 0;
  virtual bool getStringValue(const std::string& keyPath, const std::string& valueName,
                              std::string& value, int* error = nullptr) = 0;
  virtual bool setStringValue(const std::string& keyPath, const std::string& valueName,
                              const std::string& value, int* error = nullptr) = 0;
  virtual bool getStringValueW(const std::string& keyPath, const std::string& valueName,
                               std::wstring& value, int* error = nullptr) = 0;
  virtual bool setStringValueW(const std::string& keyPath, const std::string& valueName,
                               const std::wstring& value, int* error = nullptr) = 0;
  virtual bool getBinaryData(const std::string& keyPath, const std::string& valueName,
                             std::vector<uint8_t>& data, int* error = nullptr) = 0;
  virtual bool setBinaryData(const std::string& keyPath, const std::string& valueName,
                             const std::vector<uint8_t>& data, int* error = nullptr) = 0;
  virtual bool getDWORDValue(const std::string& keyPath, const std::string& valueName,
                             uint32_t& value, int* error = nullptr) = 0;
  virtual bool setDWORDValue(const std::string& keyPath, const std::string& valueName,
                             uint32_t value, int* error = nullptr) = 0;
  virtual bool getMultiStringValue(const std::string& keyPath, const std::string& valueName,
                                   std::vector<std::string>& list, int* error = nullptr) = 0;
};

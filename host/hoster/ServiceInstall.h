#pragma once
// Installing and removing the host's service: a unit file "<name>.service" in
// the service manager's unit folder.
#include <string>
#include <vector>

class ServiceInstall {
 public:
  // 0 installed, 1 the unit folder cannot be used, 2 the service exists or
  // its unit cannot be written, 666 the program's own path is unknown. On a
  // failure `why` (when given) says it for a person, with the system's reason.
  static int installService(const std::vector<std::string>& arguments, const std::string& name,
                            std::string* why = nullptr);
  // 0 removed, 1 the unit folder cannot be used, 2 no such service, 3 not
  // removed; `why` as above.
  static int unInstallService(const std::string& name, std::string* why = nullptr);
  // The unit's text for the program and the arguments (lower-cased, the
  // first "-install" left out).
  static std::string unitText(const std::string& programPath,
                              const std::vector<std::string>& arguments);
};

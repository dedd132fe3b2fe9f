#pragma once
// Making a folder a person named, with the reason in words when it cannot be made.
#include <string>

namespace plat {

// Makes the folder `path` and each folder above it that is missing, as
// `mkdir -p` does (a link to a folder serves as that folder). False when one
// cannot be made or is no folder, with `why` in words for the person who gave
// the path: "permission denied", or "not a folder: afile" naming the part of
// the path, as given, that stands in the way.
bool MakeFolderPath(const std::string& path, std::string* why);

// An errno value in a person's words ("permission denied", "no space left on
// device"), never its number alone.
std::string ErrnoWords(int err);

}  // namespace plat

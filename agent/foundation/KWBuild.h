#pragma once
// Which agent build this process is. The 32-bit agent is built from the same
// sources as the 64-bit one; its program entry sets the flag at start-up, so
// the libraries (built once) behave as that build documents.
class KWBuild {
 public:
  static bool Is32Bit();
  static void SetIs32Bit(bool is32Bit);
};

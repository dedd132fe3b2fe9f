#pragma once
#include <cstdint>

// What a caller asks of a listing; both vaults read it, the local one also
// writes firstOnly back. The caller owns it.
struct ListOptions {
  uint32_t depth = 1;        // 1: the folder's children only
  bool files = false;
  bool folders = false;
  bool sorted = true;
  bool firstOnly = false;    // local vault: stop after the first entry
  bool withHidden = false;   // local vault
  uint32_t driveKinds = 0;   // local vault: mask of drive kinds, 0 for all
  bool withSystem = false;   // local vault
  int32_t init = -1;         // -1 takes the vault's own init value
};

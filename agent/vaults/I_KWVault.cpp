#include "agent/vaults/I_KWVault.h"

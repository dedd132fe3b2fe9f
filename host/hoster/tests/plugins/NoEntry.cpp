// Exports one C function returning 0, and no KELPluginInitialize.
extern "C" int NotTheEntry() { return 0; }

#pragma once
// What the command system reaches of the application centre at each call: the
// process's command switch and cancel manager, and the report manager's level.
// The centre installs them when it creates them and clears them before it
// destroys them; until then the switch and the manager are null and the level is
// 0, and every caller skips its command work or its trace lines.
class I_KWCommandSwitch;
class I_KWCancelManager;

I_KWCommandSwitch* KWGetCommandSwitch();
void KWSetCommandSwitch(I_KWCommandSwitch* commandSwitch);

I_KWCancelManager* KWGetCancelManager();
void KWSetCancelManager(I_KWCancelManager* manager);

// The report manager's level (0 nothing to 5 everything): traces that cost a
// message dump are built only when it reaches their level.
int KWCommandLogLevel();
void KWSetCommandLogLevel(int level);

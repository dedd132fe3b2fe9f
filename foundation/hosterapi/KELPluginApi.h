// The contract between the plug-in host and a hosted plug-in library: the
// host's callback table, the entry table a plug-in fills in, the one export
// the host binds by name and the result codes of the plug-in's entries.
//
// Plain C, no Qt: both the host and the plug-ins include it. Both tables keep
// their documented field order; pointers are native, so `tableSize` is the
// table's size in this build.
#ifndef KEL_PLUGIN_API_H
#define KEL_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PluginEntryPoints;

typedef void (*KELSetPluginStatusFn)(const char* pluginId, int32_t state);
typedef int32_t (*KELIsPluginRunningFn)(const char* pluginId);
typedef void (*KELGetPluginKeyPathFn)(const char* pluginId, char* buffer, uint32_t bufferSize);
typedef int32_t (*KELIsSystemShutdownFn)(void);

// One table per host process, made before any plug-in is loaded and handed
// unchanged to every plug-in. A plug-in never writes or frees it.
typedef struct HostCallbacks {
    uint32_t tableSize;
    KELSetPluginStatusFn SetPluginStatus;
    KELIsPluginRunningFn IsPluginRunning;
    KELGetPluginKeyPathFn GetPluginKeyPath;
    KELIsSystemShutdownFn IsSystemShutdown;
} HostCallbacks;

typedef int32_t (*KELPluginMainFn)(struct PluginEntryPoints* entries);
typedef int32_t (*KELPluginStopFn)(struct PluginEntryPoints* entries);
typedef int32_t (*KELPluginInitializeFn)(const char* pluginId, HostCallbacks* callbacks,
                                         struct PluginEntryPoints* entries);

// One table per hosted plug-in, zero-filled by the host with `tableSize` set.
// The same pointer reaches the initialise entry, `PluginMain` and `PluginStop`.
typedef struct PluginEntryPoints {
    uint32_t tableSize;
    KELPluginInitializeFn initializeEntry; // the plug-in's own; the host never reads it
    KELPluginMainFn PluginMain;            // required
    KELPluginStopFn PluginStop;            // required
    const char* parameterText;             // the plug-in's own use; the host never reads it
} PluginEntryPoints;

#define KEL_HOST_CALLBACKS_SIZE ((uint32_t)sizeof(HostCallbacks))
#define KEL_PLUGIN_ENTRY_POINTS_SIZE ((uint32_t)sizeof(PluginEntryPoints))

// The export the host looks up, and the decorated name it tries when the
// plain one is missing.
#define KEL_PLUGIN_INITIALIZE_NAME "KELPluginInitialize"
#define KEL_PLUGIN_INITIALIZE_DECORATED_NAME "_KELPluginInitialize@12"

// Results of `PluginMain`; any other value ends the plug-in like finished.
#define KEL_PLUGIN_MAIN_FINISHED 0
#define KEL_PLUGIN_MAIN_FAILED 1
#define KEL_PLUGIN_MAIN_RUN_AGAIN 2

// The state a plug-in reports through `SetPluginStatus` when it runs; every
// other state means not running.
#define KEL_PLUGIN_STATE_RUNNING 1

#ifdef __cplusplus
}
#endif

#endif

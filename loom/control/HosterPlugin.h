#pragma once
// One life of the framework on the host's plug-in thread: creates the core,
// initialises it, runs its event loop, uninitialises and deletes it.
#include <QByteArray>
#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "loom/control/StartupSettings.h"

class ControlCore;

// What a stop from another thread needs of a life; it outlives the plug-in
// object, so a late stop never reaches freed memory.
struct HosterLife {
  enum Phase { Starting, Running, Ended };
  std::mutex mutex;  // also guards core
  std::condition_variable changed;
  Phase phase = Starting;
  ControlCore* core = nullptr;
};

class HosterPlugin : public QObject {
  Q_OBJECT
 public:
  HosterPlugin(const QByteArray& instanceKeyPath, int argc, char** argv);
  ~HosterPlugin() override;
  void SetParameters(const QByteArray& parameters);
  // The life's exit code: the event loop's (ControlCore::kChannelNotStarted
  // when its IPC channel could not start), or kNoDisplay when there is no
  // display it can use (the loop never runs).
  int Run();
  static constexpr int kNoDisplay = 2;
  // Waits until the event loop runs or the life has ended, then ends the loop.
  void Stop() { Stop(life); }
  static void Stop(const std::shared_ptr<HosterLife>& life);
  std::shared_ptr<HosterLife> GetLife() const { return life; }

 public slots:
  void Initialized();

 private:
  void EndLife();

  StartupSettings settings;
  int argc;
  char** argv;
  std::shared_ptr<HosterLife> life;
  QString debugConfigurationFile;
  QString programName;
};

// The part both front ends share (the skinned window and the silent front end): ownership of
// the install engine, the store's install-control message (IPC 50002 "InstallCtrl":
// {"code": 1 pause, 2 resume, 3 cancel}) and the common cancel.
//
// Ownership: the front end owns the engine (attached once by start-up, destroyed with the front
// end); the engine keeps only a weak reference back. Start-up hands the front end the
// installer's configuration, which outlives it: the front end reads it, writes its run state,
// and turns the user's choices into settings before the engine starts.
//
// InstallCtrl: the first front end built in the process registers one handler for message 50002
// with the IPC manager; it stays registered for the life of the process and reaches the front
// end that was built last, through a guard that each front end closes as its destruction
// begins. So a message that arrives while or after the front end is destroyed is dropped
// instead of touching a dead object, and one that is being handled finishes before the front
// end goes away.
//
// Threads: the handler runs on an IPC dispatch thread, concurrently with the engine; Cancel may
// be called from any thread and more than once. The engine is attached on the main thread.
#pragma once

#include <memory>
#include <mutex>

#include "common/ipc/ipc.h"
#include "src/global_config/global_config.h"
#include "src/impl/install_impl.h"
#include "src/impl/install_notify.h"

namespace mirolan {

class InstallWrapper : public IInstallNotify {
 public:
  explicit InstallWrapper(GlobalConfig& config);
  ~InstallWrapper() override;
  InstallWrapper(const InstallWrapper&) = delete;
  InstallWrapper& operator=(const InstallWrapper&) = delete;

  // Sets the run state's cancelled_, then cancels the attached engine (if any).
  void Cancel() override;

  // Puts `engine` into the engine slot; a previous engine is deleted.
  void SetEngine(std::unique_ptr<InstallImpl> engine);

  // The InstallCtrl logic for one received packet: code 1 pauses the engine, 2 resumes it,
  // 3 runs this front end's Cancel, others do nothing; nothing without an engine. False (and
  // one log line) when "data" holds no number "code".
  bool OnInstallCtrl(const ipc::IpcPacket& packet);

 protected:
  // Hands the user over to the store at the end of an installation, by the first rule that
  // applies: source trace "RezozAde" starts the store directly; a pseudo-protocol URL from the
  // install description is opened in the store; an app of the install description is opened
  // with its adaptive environment; otherwise the store is started directly.
  void HandOverToStore();

  // The first thing each most-derived destructor does: no InstallCtrl reaches this front end
  // any more, and one being handled has finished. Idempotent.
  void StopControl();

  GlobalConfig& config_;

  // The engine slot. Written on the main thread only; read there freely and on other threads
  // under engine_mutex_.
  std::unique_ptr<InstallImpl> engine_;
  std::mutex engine_mutex_;
};

}  // namespace mirolan

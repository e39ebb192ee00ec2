// Program: the one assembly of the back end, used by the desktop window, `lorvane-headless call` and
// `lorvane-headless serve`. It builds the application state, opens the catalog, registers every command
// and wires the parts that later plug into it, all before the first command can be dispatched.
//
// Thread-safety: start, start_background and stop are called on the thread that owns the program (the
// main thread of the window); dispatch may be called from any thread once start has returned.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "platform/asset_http.h"
#include "platform/desktop_services.h"
#include "platform/web_host.h"

namespace lorvane::app {

// Events raised before a transport attaches, or after it has gone, are dropped; the state's sink is this
// relay from the start, so no command ever sees a missing sink change under it.
class EventRelay final : public platform::EventSink {
 public:
  void attach(platform::EventSink* sink) { sink_.store(sink, std::memory_order_release); }
  void emit(std::string_view name, std::string_view payload_json) override {
    if (platform::EventSink* sink = sink_.load(std::memory_order_acquire)) sink->emit(name, payload_json);
  }

 private:
  std::atomic<platform::EventSink*> sink_{nullptr};
};

struct ProgramOptions {
  // Where the kept files live: the given folder (created when missing), else the data folder beside the
  // executable.
  std::optional<std::filesystem::path> data_dir;
  // The desktop the page runs in, for the window commands, the shell requests and the dialogs; none in a
  // program without a window. It must outlive the program.
  platform::DesktopServices* desktop = nullptr;
  // `relaunch_app`'s work (see AppState::relaunch_app); set with `desktop`.
  std::function<void()> relaunch_app;
  // Serves the asset schemes (the loopback server of the window and of `serve`); none in a program that
  // shows no page.
  platform::AssetServiceStarter start_assets;
};

class Program {
 public:
  // Builds everything in its order: run id, data folder, leftovers of interrupted saves, catalog (a failure
  // ends the process with exit code 101), state with every shared member (the metadata worker created,
  // not yet running, and paused when the stored settings say so), command table and dispatcher. Nothing is
  // dispatched before it returns. Once per process: the program lives until the process ends, as
  // background threads and calls in flight may use it to the last moment, and the process ends without
  // static destructors.
  static Program& start(ProgramOptions options);

  // Starts the metadata worker's thread: the window calls it once its main window is shown, `call` and
  // `serve` right after start. Jobs submitted before wait for it.
  void start_background();

  // Starts the folder watcher as the page's start_background_workers does, walking every stored folder;
  // returns once it runs. A program without a page (`call`) starts it before the commands that need it.
  void start_watcher();

  // The metadata worker has nothing left to do: no job queued, no wake it has yet to hear (a target or a
  // request handed over the moment before) and neither a job nor an analysis running.
  // While analysis is paused, pending items wait for the user, so then only the jobs count.
  bool background_idle();

  commands::AppState& state() { return state_; }
  const commands::Dispatcher& dispatcher() const { return dispatcher_; }
  // Where the page's transport delivers events; attach before the transport serves its first request.
  void attach_events(platform::EventSink* sink) { events_.attach(sink); }
  // The URL base the page loads `lor-asset` and `archive-asset` from; empty when no asset server runs.
  const std::string& asset_base() const { return state_.asset_base; }

  // The orderly end of closing the window: the watcher's threads are stopped and waited for (a receive
  // deadline at most), the metadata worker is asked to stop (not waited for), then the
  // catalog is checkpointed so that no write-ahead log is left to replay. A failure changes nothing about
  // the end.
  void stop();

  // Only the checkpoint: a relaunch leaves the worker running until the process ends.
  void checkpoint();

 private:
  explicit Program(ProgramOptions options);
  void start_asset_schemes(const platform::AssetServiceStarter& start);

  EventRelay events_;
  commands::AppState state_;
  commands::CommandTable table_;
  commands::Dispatcher dispatcher_;
  std::unique_ptr<platform::AssetService> assets_;
};

// The table with every command built so far; each subsystem installs its bodies here.
commands::CommandTable build_command_table();

}  // namespace lorvane::app

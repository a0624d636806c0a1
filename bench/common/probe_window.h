// The window the outside-change probes drive: the real window in a fresh
// folder of its own (made the working directory, removed at the end), its
// files opened through scripted file dialogs, every question answered No
// ("File Changed" questions counted), solving with SciPy's HiGHS.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/dialogs.h"

namespace ostrel::bench {

class AlwaysNo final : public tk::MessageBoxes {
 public:
  std::string show(const tk::MessageBoxRequest& request) override {
    if (request.title == "File Changed") ++questions;
    return request.kind == tk::MessageKind::YesNo ? "no" : "ok";
  }
  int questions = 0;
};

// The folder first: the window's settings and sessions go there.
inline std::filesystem::path fresh_probe_folder(const std::string& name) {
  std::string path = "/tmp/" + name + "_XXXXXX";
  if (!::mkdtemp(path.data())) std::exit(1);
  std::filesystem::current_path(path);
  return path;
}

struct ProbeWindow {
  explicit ProbeWindow(const std::string& name) : dir(fresh_probe_folder(name)), boxes(std::make_shared<AlwaysNo>()) {
    app.services().message_boxes = boxes;
    app.services().file_dialogs = dialogs;
    studio::RazazuOptions options;
    options.config_dir = [folder = dir](std::string_view file) { return folder / "cfg" / std::string(file); };
    options.genai_discovery = {};
    window = std::make_unique<studio::RAZAZU>(app, options);
    window->solver.set("scipy");
  }
  ~ProbeWindow() {
    window.reset();
    // The window's background session save may still be writing there.
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(dir, ec);
  }
  // Opens `model` (and `data`, when given) in their editors.
  void open(const std::filesystem::path& model, const std::filesystem::path& data = {}) {
    dialogs->push_open(model.string());
    window->open_model();
    if (!data.empty()) {
      dialogs->push_open(data.string());
      window->open_data();
    }
    app.update();
  }

  std::filesystem::path dir;
  tk::App app;
  std::shared_ptr<AlwaysNo> boxes;
  std::shared_ptr<tk::ScriptedFileDialogs> dialogs = std::make_shared<tk::ScriptedFileDialogs>();
  std::unique_ptr<studio::RAZAZU> window;
};

// The event loop's longest stretch without running a 10 ms timer, from
// the meter's start or its last take().
class LoopStallMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LoopStallMeter(tk::App& app) : app_(app) {
    app_.scheduler().after(10, [this] { tick(); });
  }
  // The longest stretch so far, in milliseconds; the next one starts now.
  long long take() {
    const auto longest = std::exchange(longest_, Clock::duration::zero());
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
  }

 private:
  void tick() {
    const auto now = Clock::now();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
    app_.scheduler().after(10, [this] { tick(); });
  }
  tk::App& app_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
};

}  // namespace ostrel::bench

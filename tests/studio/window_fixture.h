// A main window on a fresh Tk application, with hand-driven timers, scripted
// message boxes, a recording browser and a private settings directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ostrel_studio/razazu.h"
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/dialogs.h"
#include "ostrel_studio/tk/scheduler.h"

namespace ostrel::studio::testing {

// Each test gets its own folder and working directory, plus a new Tk application whose scheduler,
// message boxes and browser are test doubles. It has at most one window, made through make().
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so separate tests and parallel runs
    // do not share it. remove_all clears whatever an earlier interrupted run left there.
    dir_ = std::filesystem::temp_directory_path() / ("studio_test_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_cwd_ = std::filesystem::current_path();
    // Relative paths the window writes land in this folder, which TearDown removes.
    std::filesystem::current_path(dir_);
    app_ = std::make_unique<tk::App>();
    sched_ = std::make_shared<tk::ManualScheduler>();
    boxes_ = std::make_shared<tk::ScriptedMessageBoxes>();
    browser_ = std::make_shared<tk::RecordingBrowserOpener>();
    // The services are swapped before any window exists, so a window made later sees the doubles
    // from its constructor on.
    app_->services().scheduler = sched_;
    app_->services().message_boxes = boxes_;
    app_->services().browser = browser_;
  }
  void TearDown() override {
    // The window is destroyed first because it was built on *app_. The working directory is
    // restored before removal, so the process no longer stands inside the folder it deletes.
    win_.reset();
    app_.reset();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // This is the path that options() maps the application name ostrel to, under dir_/cfg.
  std::filesystem::path config_dir() const { return dir_ / "cfg" / "ostrel"; }
  std::filesystem::path settings_path() const { return config_dir() / "settings.json"; }
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(config_dir());
    // Binary mode writes the text byte for byte, with no newline translation.
    std::ofstream(settings_path(), std::ios::binary) << text;
  }
  std::string read_settings() const {
    // When the file is absent the stream yields nothing and the returned text is empty.
    std::ifstream in(settings_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  RazazuOptions options() {
    RazazuOptions o;
    auto root = dir_ / "cfg";
    // The lambda captures root by value, so it stays valid wherever the window keeps it.
    o.config_dir = [root](std::string_view app) { return root / std::string(app); };
    o.out = &out_;
    o.genai_discovery = {};  // no provider is asked; the menu lists no models
    return o;
  }
  RAZAZU& make(RazazuOptions o) {
    // Assignment constructs the new window before the old one is destroyed, so two windows briefly
    // share the application.
    win_ = std::make_unique<RAZAZU>(*app_, std::move(o));
    return *win_;
  }
  RAZAZU& make() { return make(options()); }

  tk::App& app() { return *app_; }
  std::string var(const tk::Var& v) { return v.get(); }

  std::filesystem::path dir_, old_cwd_;
  std::unique_ptr<tk::App> app_;
  std::shared_ptr<tk::ManualScheduler> sched_;
  std::shared_ptr<tk::ScriptedMessageBoxes> boxes_;
  std::shared_ptr<tk::RecordingBrowserOpener> browser_;
  // Collects whatever the window writes to the stream given as o.out.
  std::ostringstream out_;
  std::unique_ptr<RAZAZU> win_;
};

}  // namespace ostrel::studio::testing

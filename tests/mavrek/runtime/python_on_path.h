#pragma once
// A `python3` first on PATH that logs each start and then runs Debian's
// interpreter, with or without a working SciPy, and a cache directory of the
// test's own (XDG_CACHE_HOME), so tests can count interpreter starts and see
// what the probe remembers. Child processes inherit both settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "mavrek/runtime/interpreter_probe.h"

namespace ostrel::testing {

class PythonOnPath : public ::testing::Test {
 protected:
  enum class Scipy { Works, Fails };

  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = ostrel::testing::make_temp_dir("ostrel_probe");
    // Two folders with names of one length, so either wrapper has one size.
    fs::create_directories(dir_ / "scipy_ok");
    fs::create_directories(dir_ / "scipy_no" / "scipy");
    std::ofstream(dir_ / "scipy_no" / "scipy" / "__init__.py") << "raise ImportError('no SciPy here')\n";
    save("PATH", old_path_);
    save("XDG_CACHE_HOME", old_cache_);
    ::setenv("PATH", (dir_.string() + ":" + old_path_.value_or("")).c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    mavrek::runtime::reset_interpreter_cache();
  }

  void TearDown() override {
    restore("PATH", old_path_);
    restore("XDG_CACHE_HOME", old_cache_);
    mavrek::runtime::reset_interpreter_cache();
    std::filesystem::remove_all(dir_);
  }

  // Writes the logging `python3`; returns its path.
  std::string install(Scipy scipy) {
    std::filesystem::path wrapper = dir_ / "python3";
    std::ofstream(wrapper) << "#!/bin/sh\necho start >> '" << log().string() << "'\nPYTHONPATH='"
                           << (dir_ / (scipy == Scipy::Works ? "scipy_ok" : "scipy_no")).string()
                           << "' exec /usr/bin/python3 \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    return wrapper.string();
  }

  // Swaps the wrapper for the other kind with the same size and
  // modification time: the remembered answer still looks valid.
  void swap_keeping_stat(Scipy scipy) {
    std::filesystem::path wrapper = dir_ / "python3";
    auto when = std::filesystem::last_write_time(wrapper);
    install(scipy);
    std::filesystem::last_write_time(wrapper, when);
  }

  // Interpreter starts through the wrapper so far.
  int starts() const {
    std::ifstream in(log());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // The process's memory of answers forgotten, as in a new process.
  void as_new_process() { mavrek::runtime::reset_interpreter_cache(); }

  std::filesystem::path dir_;

 private:
  std::filesystem::path log() const { return dir_ / "starts.log"; }
  static void save(const char* name, std::optional<std::string>& slot) {
    const char* value = std::getenv(name);
    if (value) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> old_path_;
  std::optional<std::string> old_cache_;
};

}  // namespace ostrel::testing

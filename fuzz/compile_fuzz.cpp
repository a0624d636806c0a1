// libFuzzer target: the whole compile path (front end and generator) on a
// model text and, after the first NUL byte, a data text. Every failure must
// be one of the core's own errors with a kind and a message; anything else
// escaping, a crash or a hang is a finding. For a sample of the models that
// compile, Python must accept the script too (compiled, never run).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "fuzz_common.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/process.h"

namespace {

// One in this many compiled scripts is handed to Python.
constexpr std::size_t kPythonSample = 8;

void check_python_accepts(const std::string& script) {
  char path[] = "/tmp/ostrel_compile_fuzz_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < script.size()) {
    const ssize_t n = ::write(fd, script.data() + done, script.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  mavrek::runtime::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  const auto result = mavrek::runtime::run_process(
      {"/usr/bin/python3", "-I", "-c", "import sys\ncompile(open(sys.argv[1]).read(), 'script', 'exec')", path},
      options);
  ::unlink(path);
  if (result.exit_code != 0) {
    __builtin_printf("%s\n", result.stderr_text.c_str());
    fuzz::fail("Python refuses the compiled script");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string model = input.substr(0, nul);
  std::optional<std::string> dat;
  if (nul != std::string::npos) dat = input.substr(nul + 1);
  std::string script;
  try {
    script = mavrek::OPLCompiler().compile_model(model, dat, "scipy").generated_code;
  } catch (const mavrek::Exception& e) {
    if (std::string(e.kind()).empty()) fuzz::fail("error without a kind");
    if (e.message().empty()) fuzz::fail("error without a message");
    return 0;
  }
  if (script.empty()) fuzz::fail("empty script");
  if (std::hash<std::string>{}(input) % kPythonSample == 0) check_python_accepts(script);
  return 0;
}

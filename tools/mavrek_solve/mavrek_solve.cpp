// mavrek_solve MODEL.mod [DATA.dat] [--solver scipy|gurobi] [--script]
//
// Solves an OPL model and prints the results as one JSON object (status,
// objective_value, solution, stats, message) on standard output; with
// --script prints the compiled script instead (also for a model whose
// external items the data does not give, which a solve refuses). Parts of
// the model that were skipped (post-processing blocks and declarations, a
// main block that only solves once) print one "Warning: ..." line each on
// standard error first.
// Errors print "Kind: message" on standard error (with the model line when
// the error knows it) and exit 1; so does output that could not be written
// whole (a full disk, a file-size limit). The solver defaults to scipy.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "mavrek/base/text_file.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/runtime/process.h"

namespace {

int usage(const char* why) {
  std::cerr << "mavrek_solve: " << why << "\n"
            << "usage: mavrek_solve MODEL.mod [DATA.dat] [--solver scipy|gurobi] [--script]\n";
  return 2;
}

// Prints `text` and a line feed, then flushes and closes standard output:
// 0 when all of it was written, else 1 with the failure on standard error.
int print_output(const std::string& text) {
  errno = 0;
  std::cout << text << '\n';
  std::cout.flush();
  int err = errno;
  bool written = std::cout.good() && std::ferror(stdout) == 0;
  if (std::fclose(stdout) != 0) {
    if (written) err = errno;
    written = false;
  }
  if (written) return 0;
  std::cerr << mavrek::file_error_from_errno(err != 0 ? err : EIO, "<stdout>").display() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit fails with EFBIG, as a full disk fails
  // with ENOSPC, instead of ending the program with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  mavrek::runtime::use_large_heap_pages();
  std::vector<std::string> files;
  std::string solver = "scipy";
  bool script_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--script") {
      script_only = true;
    } else if (arg == "--solver") {
      if (++i >= argc) return usage("--solver needs a value");
      solver = argv[i];
    } else if (arg.rfind("--solver=", 0) == 0) {
      solver = arg.substr(9);
    } else if (arg == "-h" || arg == "--help") {
      usage("help");
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || files.size() > 2) return usage("give a model file and at most one data file");
  if (solver != "scipy" && solver != "gurobi") return usage("--solver is scipy or gurobi");
  std::string data_path = files.size() > 1 ? files[1] : "";
  try {
    const std::string model = mavrek::read_utf8_file(files[0]);
    std::optional<std::string> data;
    if (!data_path.empty()) data = mavrek::read_utf8_file(data_path);
    auto print_warnings = [](const std::vector<mavrek::ModelWarning>& warnings) {
      for (const mavrek::ModelWarning& w : warnings) std::cerr << "Warning: " << w.message << "\n";
    };
    if (script_only) {
      std::vector<mavrek::ModelWarning> warnings;
      auto compiled = mavrek::OPLCompiler().compile_model(model, data, solver, warnings);
      print_warnings(warnings);
      return print_output(compiled.generated_code);
    }
    // The model compiles while the interpreter starts; items the data
    // lacks are refused before any script runs.
    mavrek::Value results = mavrek::solve_model_text(model, data, solver, print_warnings).results;
    return print_output(mavrek::json_dumps(results));
  } catch (const mavrek::Exception& e) {
    std::string text = e.display();
    const bool names_line = text.find("line") != std::string::npos || text.find("Line") != std::string::npos;
    if (e.lineno() && !names_line) text += " (line " + std::to_string(*e.lineno()) + ")";
    std::cerr << text << "\n";
  } catch (const std::exception& e) {
    std::cerr << "Exception: " << e.what() << "\n";
  }
  return 1;
}

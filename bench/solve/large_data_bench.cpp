// Time and peak memory of a whole solve (mavrek_solve --solver scipy) whose
// data file is large: a matrix w[1..rows][1..1000] of numbers of about ten
// characters each, in data files of about 1, 10 and 50 MB. The model itself
// is small (it reads the first row), so the figures show the data's road
// through the compiler and the script. Peak memory is the largest process's
// (mavrek_solve or its Python child), measured in a process of its own per
// size; "added/file" is the peak above the same solve with one row of data
// (the interpreter's and SciPy's own memory), per MB of file. The
// objective is checked against the data.
//
//   large_data_bench [--mavrek-solve PATH] [MB ...]     (default 1 10 50)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mavrek/base/value.h"
#include "mavrek/runtime/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCols = 1000;

constexpr const char* kModel = R"(int rows = ...;
int cols = ...;
range R = 1..rows;
range C = 1..cols;
float w[R][C] = ...;

dvar float+ x[C];

minimize sum(c in C) w[1][c] * x[c];

subject to {
  sum(c in C) x[c] == 1;
}
)";

double weight(long r, long c) { return static_cast<double>((r * 7919 + c * 104729) % 9999991) / 10000.0 + 1.0; }

// Writes the data file; returns the objective the model must reach.
double write_data(const fs::path& path, long rows) {
  std::ofstream out(path);
  out << "rows = " << rows << ";\ncols = " << kCols << ";\nw = [\n";
  char cell[32];
  double best = INFINITY;
  for (long r = 1; r <= rows; ++r) {
    out << (r > 1 ? ",\n[" : "[");
    for (long c = 1; c <= kCols; ++c) {
      double v = weight(r, c);
      if (r == 1) best = std::min(best, v);
      std::snprintf(cell, sizeof cell, "%s%.4f", c > 1 ? ", " : "", v);
      out << cell;
    }
    out << "]";
  }
  out << "];\n";
  return best;
}

struct Measured {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
  double objective = 0;
  std::string error;
};

// Runs one solve in a child process of its own, so that the peak memory of
// its children is this solve's alone.
Measured measure(const std::string& mavrek_solve, const fs::path& mod, const fs::path& dat) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fd[0]);
    Measured m;
    auto start = std::chrono::steady_clock::now();
    try {
      auto run = mavrek::runtime::run_process({mavrek_solve, mod.string(), dat.string(), "--solver", "scipy"});
      m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (run.exit_code == 0) {
        m.objective = mavrek::from_json_text(run.stdout_text)["objective_value"].as_float();
        m.ok = true;
      } else {
        m.error = run.stderr_text.substr(0, 300);
      }
    } catch (const std::exception& e) {
      m.error = e.what();
    }
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::string report = std::to_string(m.ok) + " " + std::to_string(m.seconds) + " " +
                         std::to_string(usage.ru_maxrss) + " " + mavrek::py_float_repr(m.objective) + " " + m.error;
    if (::write(pipe_fd[1], report.data(), report.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fd[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fd[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fd[0]);
  ::waitpid(pid, nullptr, 0);
  Measured m;
  int ok = 0;
  int used = 0;
  if (std::sscanf(report.c_str(), "%d %lf %ld %lf %n", &ok, &m.seconds, &m.peak_kb, &m.objective, &used) >= 4) {
    m.ok = ok != 0;
    m.error = report.substr(static_cast<size_t>(used));
  } else {
    m.error = "no report from the measuring process";
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mavrek_solve = OSTREL_MAVREK_SOLVE;
  std::vector<double> sizes_mb;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mavrek-solve" && i + 1 < argc) {
      mavrek_solve = argv[++i];
    } else {
      sizes_mb.push_back(std::atof(arg.c_str()));
    }
  }
  if (sizes_mb.empty()) sizes_mb = {1, 10, 50};

  std::string pattern = (fs::temp_directory_path() / "ostrel_databench_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;
  fs::path mod = dir / "large.mod";
  std::ofstream(mod) << kModel;

  // The same solve with one row of data: the interpreter, SciPy and the
  // model without the data's weight. What a size adds to it is the data's.
  fs::path small = dir / "one_row.dat";
  write_data(small, 1);
  Measured base = measure(mavrek_solve, mod, small);
  fs::remove(small);
  const double base_mb = base.ok ? static_cast<double>(base.peak_kb) / 1000.0 : 0.0;

  std::printf("mavrek_solve --solver scipy on a model reading w[1..rows][1..%d] from the data file\n", kCols);
  std::printf("with one row of data: %.0f MB peak, %.2f s (the interpreter, SciPy and the model)\n", base_mb,
              base.seconds);
  std::printf("%10s %12s %10s %12s %10s %12s %12s %12s\n", "data file", "numbers", "time", "time per MB", "peak",
              "peak/file", "added/file", "objective");
  int rc = base.ok ? 0 : 1;
  for (double mb : sizes_mb) {
    long rows = std::max(1L, static_cast<long>(mb * 1e6 / (kCols * 10.0)));
    fs::path dat = dir / ("large_" + std::to_string(rows) + ".dat");
    double expected = write_data(dat, rows);
    double file_mb = static_cast<double>(fs::file_size(dat)) / 1e6;
    Measured m = measure(mavrek_solve, mod, dat);
    if (!m.ok) {
      std::printf("%7.1f MB  failed: %s\n", file_mb, m.error.c_str());
      rc = 1;
    } else {
      double peak_mb = static_cast<double>(m.peak_kb) / 1000.0;
      bool agrees = std::fabs(m.objective - expected) <= 1e-6 * std::max(1.0, std::fabs(expected));
      std::printf("%7.1f MB %12ld %8.2f s %10.3f s %7.0f MB %11.1fx %11.1fx %12.6g%s\n", file_mb, rows * kCols,
                  m.seconds, m.seconds / file_mb, peak_mb, peak_mb / file_mb, (peak_mb - base_mb) / file_mb,
                  m.objective, agrees ? "" : "  OBJECTIVE DIFFERS FROM THE DATA'S");
      if (!agrees) rc = 1;
    }
    std::fflush(stdout);
    fs::remove(dat);
  }
  fs::remove_all(dir);
  return rc;
}

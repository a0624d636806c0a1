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
// A second table gives, for data of other shapes (a 35 MB set of texts, a
// 26 MB one-dimensional int array over an inline range and over a named
// range, a 26 MB float array, a 26 MB map keyed by texts, 10 MB tuple sets
// of texts and of sparse-matrix triplets), the peak resident memory of
// mavrek_solve itself and of the interpreter it runs, each per MB of data
// file.
//
//   large_data_bench [--mavrek-solve PATH] [--no-shapes] [MB ...]     (default 1 10 50)
#include <fcntl.h>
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
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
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

// The peak resident memory (VmHWM, kB) of a live process; 0 once it has ended.
long high_water_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The live children of a process.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (long child; list >> child;) out.push_back(static_cast<pid_t>(child));
  }
  return out;
}

struct Peaks {
  long solve_kb = 0;        // mavrek_solve itself
  long interpreter_kb = 0;  // the largest process it started
  bool ok = false;
  std::string output;
};

// Runs mavrek_solve, watching the high-water marks of it and of every
// process below it until it ends. A mark only grows, so a look every few
// milliseconds sees each process's peak unless it is reached in its last
// moments.
Peaks watch_solve(const std::string& mavrek_solve, const fs::path& mod, const fs::path& dat) {
  Peaks peaks;
  const fs::path out_path = dat.string() + ".out";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return peaks;
  mavrek::runtime::SpawnOptions options;
  options.search_path = false;
  options.descriptors.emplace_back(out, 1);
  pid_t pid = 0;
  try {
    pid = mavrek::runtime::spawn_process({mavrek_solve, mod.string(), dat.string(), "--solver", "scipy"}, options);
  } catch (const std::system_error&) {
    ::close(out);
    fs::remove(out_path);
    return peaks;
  }
  ::close(out);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    peaks.solve_kb = std::max(peaks.solve_kb, high_water_kb(pid));
    std::vector<pid_t> below = children_of(pid);
    for (std::size_t i = 0; i < below.size(); ++i) {
      peaks.interpreter_kb = std::max(peaks.interpreter_kb, high_water_kb(below[i]));
      for (pid_t grandchild : children_of(below[i])) below.push_back(grandchild);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  peaks.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  peaks.output = text.str();
  fs::remove(out_path);
  return peaks;
}

struct Shape {
  const char* name;
  const char* model;
  // Writes the data file; returns the objective the model must reach.
  double (*write)(const fs::path&);
};

// About 35 MB: texts of ten characters, written "sNNNNNNNN", with ", ".
double write_text_set(const fs::path& path) {
  constexpr long kCount = 2700000;
  std::ofstream out(path);
  out << "S = {";
  char cell[32];
  for (long i = 0; i < kCount; ++i) {
    std::snprintf(cell, sizeof cell, "%s\"s%08ld\"", i ? ", " : "", i * 7 + 3);
    out << cell;
  }
  out << "};\n";
  return static_cast<double>(kCount);
}

// About 26 MB: n integers of seven digits each, with ", ".
double write_int_array(const fs::path& path) {
  constexpr long kCount = 2900000;
  std::ofstream out(path);
  out << "n = " << kCount << ";\nv = [";
  char cell[32];
  long last = 0;
  for (long i = 1; i <= kCount; ++i) {
    last = 1000000 + (i * 7919) % 8999999;
    std::snprintf(cell, sizeof cell, "%s%ld", i > 1 ? ", " : "", last);
    out << cell;
  }
  out << "];\n";
  return static_cast<double>(last);
}

// A number of seven characters, "dd.dddd", for the i-th value.
double seven_chars(long i) { return 10.0 + static_cast<double>((i * 104729) % 899999) / 10000.0; }

// About 26 MB: n numbers of seven characters each, with ", ".
double write_float_array(const fs::path& path) {
  constexpr long kCount = 2900000;
  std::ofstream out(path);
  out << "n = " << kCount << ";\nv = [";
  char cell[32];
  for (long i = 1; i <= kCount; ++i) {
    std::snprintf(cell, sizeof cell, "%s%.4f", i > 1 ? ", " : "", seven_chars(i));
    out << cell;
  }
  out << "];\n";
  return seven_chars(kCount);
}

// About 26 MB: a set of 720,000 texts and a number of seven characters for
// each, keyed by its text ("#[key: value, ...]#").
double write_keyed_map(const fs::path& path) {
  constexpr long kCount = 720000;
  std::ofstream out(path);
  char cell[48];
  out << "S = {";
  for (long i = 0; i < kCount; ++i) {
    std::snprintf(cell, sizeof cell, "%s\"s%08ld\"", i ? ", " : "", i);
    out << cell;
  }
  out << "};\np = #[";
  double sum = 0;
  for (long i = 0; i < kCount; ++i) {
    std::snprintf(cell, sizeof cell, "%s\"s%08ld\": %.4f", i ? ", " : "", i, seven_chars(i));
    out << cell;
    sum += std::round(seven_chars(i) * 1e4) / 1e4;
  }
  out << "]#;\n";
  return sum;
}

// About 10 MB: tuples of two texts and a number, <"o00017", "d0000017", 12.3456>.
double write_text_tuples(const fs::path& path) {
  constexpr long kCount = 330000;
  std::ofstream out(path);
  out << "A = {";
  char cell[64];
  double sum = 0;
  for (long i = 0; i < kCount; ++i) {
    std::snprintf(cell, sizeof cell, "%s<\"o%05ld\", \"d%07ld\", %.4f>", i ? ", " : "", i % 9973, i, seven_chars(i));
    out << cell;
    sum += std::round(seven_chars(i) * 1e4) / 1e4;
  }
  out << "};\n";
  return sum;
}

// About 10 MB: a sparse matrix as tuples <row, column, value>.
double write_triplets(const fs::path& path) {
  constexpr long kCount = 410000;
  std::ofstream out(path);
  out << "W = {";
  char cell[64];
  double sum = 0;
  for (long i = 0; i < kCount; ++i) {
    std::snprintf(cell, sizeof cell, "%s<%ld, %ld, %.4f>", i ? ", " : "", 1 + i / 50, 1 + (i * 7919) % 100000,
                  seven_chars(i));
    out << cell;
    sum += std::round(seven_chars(i) * 1e4) / 1e4;
  }
  out << "};\n";
  return sum;
}

const Shape kShapes[] = {
    {"set of texts", R"({string} S = ...;
dvar float+ x;
minimize x;
subject to { x >= sum(s in S) 1; }
)",
     write_text_set},
    {"int v[1..n]", R"(int n = ...;
int v[1..n] = ...;
dvar float+ x;
minimize v[n] * x;
subject to { x >= 1; }
)",
     write_int_array},
    {"int v[R], R = 1..n", R"(int n = ...;
range R = 1..n;
int v[R] = ...;
dvar float+ x;
minimize v[n] * x;
subject to { x >= 1; }
)",
     write_int_array},
    {"float v[1..n]", R"(int n = ...;
float v[1..n] = ...;
dvar float+ x;
minimize v[n] * x;
subject to { x >= 1; }
)",
     write_float_array},
    {"float p[S], S texts", R"({string} S = ...;
float p[S] = ...;
dvar float+ x;
minimize x;
subject to { x >= sum(s in S) p[s]; }
)",
     write_keyed_map},
    {"tuples <s, s, float>", R"(tuple arc { string o; string d; float cost; }
{arc} A = ...;
dvar float+ x;
minimize x;
subject to { x >= sum(a in A) a.cost; }
)",
     write_text_tuples},
    {"sparse <i, j, float>", R"(tuple entry { int i; int j; float v; }
{entry} W = ...;
dvar float+ x;
minimize x;
subject to { x >= sum(e in W) e.v; }
)",
     write_triplets},
};

int shapes_table(const std::string& mavrek_solve, const fs::path& dir) {
  std::printf("\npeak resident memory by shape of data (mavrek_solve itself; the interpreter it runs)\n");
  std::printf("%-20s %10s %12s %12s %12s %12s %12s\n", "data", "file", "mavrek_solve", "per file", "interpreter",
              "per file", "objective");
  int rc = 0;
  for (const Shape& shape : kShapes) {
    fs::path mod = dir / "shape.mod";
    fs::path dat = dir / "shape.dat";
    std::ofstream(mod) << shape.model;
    const double expected = shape.write(dat);
    const double file_mb = static_cast<double>(fs::file_size(dat)) / 1e6;
    Peaks p = watch_solve(mavrek_solve, mod, dat);
    double objective = NAN;
    if (p.ok) {
      try {
        objective = mavrek::from_json_text(p.output)["objective_value"].as_float();
      } catch (const std::exception&) {
        p.ok = false;
      }
    }
    const bool agrees = p.ok && std::fabs(objective - expected) <= 1e-6 * std::max(1.0, std::fabs(expected));
    const double solve_mb = static_cast<double>(p.solve_kb) / 1000.0;
    const double interpreter_mb = static_cast<double>(p.interpreter_kb) / 1000.0;
    std::printf("%-20s %7.1f MB %9.0f MB %11.1fx %9.0f MB %11.1fx %12.8g%s\n", shape.name, file_mb, solve_mb,
                solve_mb / file_mb, interpreter_mb, interpreter_mb / file_mb, objective,
                agrees ? "" : (p.ok ? "  OBJECTIVE DIFFERS FROM THE DATA'S" : "  FAILED"));
    if (!agrees) rc = 1;
    std::fflush(stdout);
    fs::remove(dat);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mavrek_solve = OSTREL_MAVREK_SOLVE;
  std::vector<double> sizes_mb;
  bool shapes = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-shapes") {
      shapes = false;
    } else if (arg == "--mavrek-solve" && i + 1 < argc) {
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
  if (shapes && shapes_table(mavrek_solve, dir) != 0) rc = 1;
  fs::remove_all(dir);
  return rc;
}

#include "ostrel_studio/files/model_file_rules.h"

#include <deque>
#include <filesystem>

#include "mavrek/base/error_kind.h"
#include "mavrek/base/errors.h"
#include "mavrek/core/opl_compiler.h"
#include "ostrel_studio/sessions/session_file.h"
#include "ostrel_studio/editors/syntax_status.h"

namespace ostrel::studio {

std::string text_to_save(std::string_view whole_text) {
  if (!whole_text.empty() && whole_text.back() == '\n') whole_text.remove_suffix(1);
  return std::string(whole_text);
}

std::optional<std::string> export_data_argument(const std::string& data_code) {
  if (strip_unicode_blanks(data_code).empty()) return std::nullopt;
  return data_code;
}

std::string checked_generated_code(std::string generated_code) {
  if (generated_code.empty()) throw mavrek::ValueError("Compiler returned no generated code.");
  return generated_code;
}

std::string compile_export_script(std::string_view model_code, std::string_view data_code, std::string_view solver) {
  mavrek::OPLCompiler compiler;
  mavrek::CompiledModel compiled =
      compiler.compile_model(model_code, export_data_argument(std::string(data_code)), solver);
  return checked_generated_code(std::move(compiled.generated_code));
}

std::string drop_last_line(std::string_view script) {
  std::string_view body = script;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::size_t last_break = body.rfind('\n');
  if (last_break == std::string_view::npos) return "";
  return std::string(body.substr(0, last_break));
}

std::string export_default_name(const std::optional<std::string>& model_file, std::string_view solver_choice) {
  const std::string suffix = solver_choice == "gurobi" ? "gurobi" : "scipy";
  if (!model_file || model_file->empty()) return "model_" + suffix + ".py";
  std::string name = path_basename(*model_file);
  // Leading dots start no extension: the stem keeps them.
  std::size_t first = name.find_first_not_of('.');
  std::size_t dot = name.rfind('.');
  if (first != std::string::npos && dot != std::string::npos && dot > first) name.erase(dot);
  return name + "_" + suffix + ".py";
}

std::string failure_detail(const std::exception_ptr& failure) {
  return mavrek::error_kind(failure) + ": " + mavrek::error_message(failure);
}

std::string failure_trace(const std::exception_ptr& failure, std::string_view where) {
  return "Traceback (most recent call last):\n  in " + std::string(where) + "\n" + failure_detail(failure);
}

std::string not_written_text(const std::vector<std::string>& written, const std::string& path, std::string_view why) {
  const std::string name = quoted_name(path_basename(path));
  if (written.empty()) return "Nothing was written: " + name + " " + std::string(why) + ".";
  std::string names;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (i) names += i + 1 == written.size() ? " and " : ", ";
    names += quoted_name(written[i]);
  }
  return names + (written.size() == 1 ? " was" : " were") + " written; " + name + " was not: it " + std::string(why) +
         ".";
}

namespace {

// The most symbolic links one path is followed through, as the kernel's
// bound (past it a path is taken to loop).
constexpr int kMostLinksFollowed = 40;

// The path the kernel would reach for `path`, which need not exist: each
// component looked up in the folder reached so far, each symbolic link on
// the way read and followed (a link's relative target from the link's
// folder, a dangling last one too), and ".." taken from the folder a link
// led to, not from the spelling. From the first component that is not there
// on, the rest is only normalised lexically: nothing more can be looked up.
// None when the links loop or the path cannot be made absolute.
std::optional<std::filesystem::path> path_as_the_kernel_resolves(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  fs::path reached = full.root_path();
  const fs::path spelled = full.relative_path();
  std::deque<fs::path> rest(spelled.begin(), spelled.end());
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      reached = reached.parent_path();  // `reached` holds no link: its parent is the real one
      continue;
    }
    const fs::path next = reached / part;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (ec || !fs::exists(status)) {
      fs::path missing = next;
      for (const fs::path& after : rest) missing /= after;
      return missing.lexically_normal();
    }
    if (!fs::is_symlink(status)) {
      reached = next;
      continue;
    }
    if (++links > kMostLinksFollowed) return std::nullopt;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (target.is_absolute()) reached = target.root_path();
    const fs::path relative = target.relative_path();
    rest.insert(rest.begin(), relative.begin(), relative.end());
  }
  return reached;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  if (!ec) return false;  // both there, two files
  const auto resolved_a = path_as_the_kernel_resolves(a);
  const auto resolved_b = path_as_the_kernel_resolves(b);
  if (!resolved_a || !resolved_b) return a == b;
  return *resolved_a == *resolved_b;
}

}  // namespace ostrel::studio

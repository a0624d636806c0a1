// The solver child: the program started again in the child role "solver"
// solves one model and sends its one message back through a pipe.
//
//   child:   <exe> --ostrel-child-role solver <model.mod> <data.dat> <solver>
//            reads each file once, solves those bytes, and writes at most
//            one frame to descriptor kSolverMessageFd, with the hashes of
//            the bytes it solved (none when a file could not be read):
//              ("success", <the results map>)   the solve returned
//              ("error", <message>\n\n<report>) it raised; the report's last
//                                               line is "<Kind>: <message>",
//                                               after the line of the file
//                                               the error names, if any
//            and no frame at all when it is killed or ends through _exit.
//   parent:  solver_handle.h starts it and reads the frame.
//
// The frame and its message are in solver_wire.h.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mavrek/base/value.h"
#include "ostrel_studio/solve/solver_wire.h"

namespace ostrel::studio {

inline constexpr const char* kSolverRole = "solver";
// The descriptor the child finds the pipe's write end at.
inline constexpr int kSolverMessageFd = 3;
// The environment entry that gives the child the window's process id: the
// child ends with the window, and checks at start that it has not already.
inline constexpr const char* kSolverParentVariable = "OSTREL_SOLVER_PARENT";

// The "error" payload for an error being handled: its message, two line
// feeds and a report, the chain of calls that led to the error:
//   Traceback (most recent call last):
//     <call>                                 what the child was doing
//     File "<line_file>", line <n>           an error that names a line
//   <Kind>: <message>
// An error raised by the solver script brings its own traceback as the report.
std::string solver_error_text(const std::exception_ptr& error, std::string_view call, std::string_view line_file = {});

// The body of a solver child: runs `work` and writes its message as one frame
// to `fd` ("success" with the value, or "error" with solver_error_text when
// it raises, also when the success frame cannot be built; `line_file` gives
// the file of the error's line). `solved`, when given, is asked once `work`
// has run for the hashes of the bytes it solved, which go with the message.
// Returns the exit code: 0 once a frame is written, 1 when not even the
// error could be sent.
int run_solver_child(const std::function<mavrek::Value()>& work, std::string_view call, int fd = kSolverMessageFd,
                     const std::function<std::string(const std::exception_ptr&)>& line_file = {},
                     const std::function<std::optional<SolvedBytes>()>& solved = {});

// A run's files as the child read them: each once, byte for byte (as
// mavrek::read_utf8_file reads them), and the hashes of those bytes. An
// empty data path is no data (hashed as the empty text).
struct SolvedFiles {
  std::string model;
  std::optional<std::string> data;
  SolvedBytes bytes;
};
SolvedFiles read_solved_files(const std::string& model, const std::string& data);

// The body of a solver child over its arguments (model path, data path,
// ...): reads the two files once (read_solved_files), runs `work` on those
// bytes and reports as run_solver_child, with the bytes' hashes; a file that
// cannot be read is an "error" with none. The error's line is placed in the
// data file only when the model bytes solved parse cleanly.
int solve_files_in_child(std::span<char* const> args, const std::function<mavrek::Value(const SolvedFiles&)>& work,
                         std::string_view call, int fd = kSolverMessageFd);

// The entry of the child role "solver": arguments model path, data path and
// solver choice; solves the bytes read (mavrek::solve_model_text) and
// reports through solve_files_in_child.
// Other arguments print a usage line and end without a message (exit 2).
// The child gets SIGTERM when the window ends, however it ends (the solve
// then ends its interpreter and removes its folder); one whose window
// (kSolverParentVariable) has ended before that was set up ends at once
// without a message (exit 1).
int solver_child_entry(std::span<char* const> args);

// Registers the role "solver" with solver_child_entry. main() calls it before
// the child-role dispatch.
void register_solver_child_role();

}  // namespace ostrel::studio

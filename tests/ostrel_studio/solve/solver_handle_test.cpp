// The solver child and its pipe, with a scriptable child role of this test
// binary (it re-executes itself) and the real "solver" role.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "mavrek/base/errors.h"
#include "mavrek/base/text_file.h"
#include "mavrek/base/value_codec.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/frontend/syntax_error.h"
#include "ostrel_studio/files/editor_file_record.h"
#include "ostrel_studio/solve/solver_handle.h"
#include "ostrel_studio/tk/child_role.h"
#include "mavrek/runtime/process.h"
#include "support/child_process.h"
#include "support/models.h"
#include "support/temp_dir.h"
#include "support/thread_start_limit.h"

using namespace ostrel::studio;
using mavrek::Value;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Value sample_results() {
  return Value::map({{"solution", Value::map({{"x", 3}, {"y", 2.0}, {"z", Value()}})},
                     {"objective_value", -1.5},
                     {"status", "OPTIMAL \xc3\xa9"},
                     {"flags", Value::list({true, false, Value::tuple({1}), Value::tuple({})})},
                     {Value::tuple({1, "a"}), Value::set({"s"})},
                     {7, Value::map({{2.5, Value::list({})}})}});
}

Value big_results() {
  Value solution = Value::map();
  for (int i = 0; i < 20000; ++i) solution.set_item("x_" + std::to_string(i), i * 0.5);
  return Value::map({{"solution", solution}, {"status", "OPTIMAL"}});
}

// A result whose frame takes the reader a good while to decode.
Value huge_results() {
  Value solution = Value::map();
  for (int i = 0; i < 100000; ++i) solution.set_item("x_" + std::to_string(i), Value::tuple({i, "v"}));
  return Value::map({{"solution", solution}});
}

// Threads of this process.
int thread_count() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// What the scripted child reports about the state it was started in.
Value started_state() {
  Value fds = Value::list();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != ::dirfd(dir)) fds.append(fd);
    }
    ::closedir(dir);
  }
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  struct sigaction sigint {};
  sigaction(SIGINT, nullptr, &sigint);
  return Value::map({{"fds", fds},
                     {"own_group", ::getpgrp() == ::getpid()},
                     {"usr1_blocked", sigismember(&blocked, SIGUSR1) == 1},
                     {"sigint_default", sigint.sa_handler == SIG_DFL}});
}

int scripted_child(std::span<char* const> args) {
  std::string mode = args.empty() ? "" : args[0];
  if (mode == "exit") ::_exit(3);
  if (mode == "garbage") {
    (void)!::write(kSolverMessageFd, "\x05\0\0\0\0\0\0\0hello", 13);
    std::this_thread::sleep_for(30s);
    return 0;
  }
  if (mode == "halves") {  // a valid message in two parts: the second once the file args[1] is there
    const std::string frame = encode_frame({"success", sample_results()});
    const std::size_t half = frame.size() / 2;
    (void)!::write(kSolverMessageFd, frame.data(), half);
    for (int waited = 0; waited < 2000 && !std::filesystem::exists(args[1]); ++waited)
      std::this_thread::sleep_for(10ms);
    (void)!::write(kSolverMessageFd, frame.data() + half, frame.size() - half);
    return 0;
  }
  if (mode == "huge_then_sleep") {  // a whole large message, and no end
    const std::string frame = encode_frame({"success", huge_results()});
    for (std::size_t at = 0; at < frame.size();) {
      ssize_t n = ::write(kSolverMessageFd, frame.data() + at, frame.size() - at);
      if (n <= 0) return 1;
      at += static_cast<std::size_t>(n);
    }
    std::ofstream(args[1]) << "written";  // tells the test
    std::this_thread::sleep_for(30s);
    return 0;
  }
  if (mode == "slow_to_end_member") {
    // A second member of the group whose end takes the kernel a while:
    // 512 MB to give back. The file args[1] tells the test it is ready.
    if (::fork() == 0) {
      std::vector<char> block(std::size_t{512} << 20, 1);
      std::ofstream(args[1]) << "ready";
      std::this_thread::sleep_for(30s);
      ::_exit(static_cast<int>(block[12345]));
    }
  }
  if (mode == "ignore_term") {
    ::signal(SIGTERM, SIG_IGN);
    if (::fork() == 0) {  // a second member of the group, ignoring it too
      std::this_thread::sleep_for(30s);
      ::_exit(0);
    }
  }
  return run_solver_child(
      [&]() -> Value {
        if (mode == "map") return sample_results();
        if (mode == "big") return big_results();
        if (mode == "state") return started_state();
        if (mode == "raise") throw mavrek::SemanticError("Data missing for 'n'");
        if (mode == "empty_raise") throw mavrek::ValueError("");
        if (mode == "script_error") {
          throw mavrek::ScriptError("NonlinearTermError", "x * y",
                                    "Traceback (most recent call last):\n  File \"m.py\", line 3\n"
                                    "NonlinearTermError: x * y\n");
        }
        if (mode == "cycle") {
          Value l = Value::list();
          l.append(l);
          return l;
        }
        std::this_thread::sleep_for(30s);  // "sleep", "ignore_term", "slow_to_end_member"
        return Value();
      },
      "scripted(" + mode + ")");
}

// A stand-in for the window: starts a real solver child as the window does,
// says its pid on standard output, and waits to be killed.
int stand_in_window(std::span<char* const> args) {
  SolverRun run = start_solver_child({args[0], args[1], "scipy"});
  const std::string line = std::to_string(run.process->pid()) + "\n";
  (void)!::write(1, line.data(), line.size());
  std::this_thread::sleep_for(120s);
  return 0;
}

const ostrel::tk::ChildRoleRegistration kScripted("solver_script", scripted_child);
const ostrel::tk::ChildRoleRegistration kStandIn("stand_in_window", stand_in_window);
const ostrel::tk::ChildRoleRegistration kSolver(kSolverRole, solver_child_entry);

SolverPoll wait_for_outcome(SolverRun& run, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    SolverPoll p = poll_solver(*run.process, *run.queue);
    if (p.state != SolverPoll::State::Pending || std::chrono::steady_clock::now() > deadline) return p;
    std::this_thread::sleep_for(5ms);
  }
}

SolverMessage message_of(const std::vector<std::string>& args, const std::string& role = "solver_script") {
  SolverRun run = start_solver_child(args, role);
  SolverPoll p = wait_for_outcome(run);
  EXPECT_EQ(p.state, SolverPoll::State::Message) << p.problem;
  return p.message.value_or(SolverMessage{"none", Value()});
}

// Processes of a group that have not ended (zombies do not count).
int live_members(pid_t group) {
  int live = 0;
  DIR* dir = ::opendir("/proc");
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') ++live;
  }
  ::closedir(dir);
  return live;
}

}  // namespace

// The frame around the value codec (whose own table is in value_codec_test).
TEST(SolverWire, FrameCarriesTagAndPayload) {
  const std::string frame = encode_frame({"error", sample_results()});
  ASSERT_EQ(frame_body_size(frame), frame.size() - kFrameHeaderSize);
  SolverMessage back = decode_frame_body(std::string_view(frame).substr(kFrameHeaderSize));
  EXPECT_EQ(back.tag, "error");
  EXPECT_EQ(py_repr(back.payload), py_repr(sample_results()));
  EXPECT_TRUE(back.payload["flags"][2].is_tuple());
  EXPECT_TRUE(back.payload[7].is_map());  // a key that is not text
  EXPECT_EQ(back.solved, std::nullopt);
  // The hashes of the bytes solved travel whole, the top bit included.
  const SolvedBytes solved{0xfedcba9876543210ull, 1};
  back = decode_frame_body(std::string_view(encode_frame({"success", 1, solved})).substr(kFrameHeaderSize));
  EXPECT_EQ(back.tag, "success");
  EXPECT_EQ(back.solved, solved);
}

TEST(SolverWire, MalformedFramesAreRefused) {
  const std::string body = encode_frame({"success", Value::list({1, "ab"})}).substr(kFrameHeaderSize);
  for (const std::string& bad : {std::string(), body.substr(0, body.size() - 1), body + "N", std::string("hello"),
                                 std::string(R"(["success", 1])"), std::string(R"({"__tuple__": [1, 2]})"),
                                 std::string(R"({"__tuple__": "ab"})"),
                                 mavrek::encode_value(Value::tuple({"success", 1, Value::tuple({1, "2"})})),
                                 mavrek::encode_value(Value::tuple({"success", 1, Value::tuple({1})}))}) {
    EXPECT_THROW(decode_frame_body(bad), SolverWireError) << mavrek::py_str_repr(bad);
  }
  EXPECT_THROW(frame_body_size(std::string("\0\0\0\0\0\0\0\x80", 8)), SolverWireError);
  EXPECT_THROW(frame_body_size(std::string("\1\0\0", 3)), SolverWireError);
  Value cycle = Value::list();
  cycle.append(cycle);
  EXPECT_THROW(encode_frame({"success", cycle}), mavrek::ValueError);
}

TEST(SolverChildProcess, SuccessArrivesAsTheSameValue) {
  SolverMessage m = message_of({"map"});
  EXPECT_EQ(m.tag, "success");
  EXPECT_EQ(py_repr(m.payload), py_repr(sample_results()));
}

// Work the window asks for is done on the reader, before the poll takes the
// message; a failing preparation leaves the message as it was decoded.
TEST(SolverChildProcess, TheReaderPreparesEachMessageBeforeThePollTakesIt) {
  struct Case {
    std::function<void(SolverMessage&)> prepare;
    std::string prepared;
  };
  const std::thread::id poller = std::this_thread::get_id();
  for (const Case& c : std::vector<Case>{
           {[poller](SolverMessage& m) {
              m.prepared = m.tag + (std::this_thread::get_id() == poller ? " on the poller" : " on the reader");
            },
            "success on the reader"},
           {[](SolverMessage& m) {
              m.prepared = "half";
              throw std::runtime_error("no");
            },
            ""},
       }) {
    SolverRun run = start_solver_child({"big"}, "solver_script", c.prepare);
    SolverPoll p = wait_for_outcome(run);
    ASSERT_EQ(p.state, SolverPoll::State::Message) << p.problem;
    EXPECT_EQ(p.message->prepared, c.prepared);
    EXPECT_TRUE(p.message->payload == big_results());
  }
}

TEST(SolverChildProcess, ResultLargerThanThePipeArrivesWhole) {
  SolverMessage m = message_of({"big"});
  EXPECT_EQ(m.tag, "success");
  EXPECT_GT(encode_frame({"success", big_results()}).size(), 64u * 1024);
  EXPECT_TRUE(m.payload == big_results());
}

// A poll that read part of a message says so (the window then polls again
// at once, so a message larger than the pipe holds comes through quickly); a
// poll that read nothing new does not.
TEST(SolverChildProcess, PartOfAMessageCountsAsReceiving) {
  // The child sends its second half once told to, after a poll has read
  // the first: however slow the machine, the halves come apart.
  const std::string go = "/tmp/ostrel_second_half_" + std::to_string(::getpid());
  std::remove(go.c_str());
  SolverRun run = start_solver_child({"halves", go}, "solver_script");
  bool told = false;
  SolverPoll p;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(100ms);
    p = poll_solver(*run.process, *run.queue);
    if (told || !p.receiving) continue;
    // Nothing more comes until the child is told: the next poll read
    // nothing new.
    std::this_thread::sleep_for(100ms);
    SolverPoll idle = poll_solver(*run.process, *run.queue);
    EXPECT_EQ(idle.state, SolverPoll::State::Pending);
    EXPECT_FALSE(idle.receiving);
    std::ofstream{go};
    told = true;
  } while (p.state == SolverPoll::State::Pending && std::chrono::steady_clock::now() < deadline);
  std::remove(go.c_str());
  ASSERT_EQ(p.state, SolverPoll::State::Message) << p.problem;
  EXPECT_EQ(py_repr(p.message->payload), py_repr(sample_results()));
  // A poll read the first half. After the child was told, a poll may find
  // the second half read but not yet decoded (receiving, rightly); the one
  // that took the message says nothing of it.
  EXPECT_TRUE(told);
  EXPECT_FALSE(p.receiving);
}

TEST(SolverChildProcess, ErrorsBecomeMessageAndReport) {
  EXPECT_EQ(message_of({"raise"}).payload.as_str(),
            "Data missing for 'n'\n\nTraceback (most recent call last):\n  scripted(raise)\n"
            "SemanticError: Data missing for 'n'\n");
  EXPECT_EQ(message_of({"empty_raise"}).payload.as_str(),
            "\n\nTraceback (most recent call last):\n  scripted(empty_raise)\nValueError\n");
  SolverMessage script = message_of({"script_error"});
  EXPECT_EQ(script.tag, "error");
  EXPECT_EQ(script.payload.as_str(),
            "x * y\n\nTraceback (most recent call last):\n  File \"m.py\", line 3\nNonlinearTermError: x * y\n");
  // A result that cannot be sent is reported as the error it raised.
  EXPECT_EQ(message_of({"cycle"}).payload.as_str(),
            "Circular reference detected\n\nTraceback (most recent call last):\n  scripted(cycle)\n"
            "ValueError: Circular reference detected\n");
}

// The text is the error's own message; the line it names is a frame of the
// report's chain, in the file it is in, just before the last line.
TEST(SolverChildProcess, AnErrorWithALineNamesItInTheReport) {
  const struct {
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {std::make_exception_ptr(mavrek::OPLParserError("Expected ';'", 3)),
       "Expected ';'\n\nTraceback (most recent call last):\n  solve()\n  File \"m.mod\", line 3\n"
       "SyntaxError: Expected ';'\n"},
      {std::make_exception_ptr(mavrek::OPLLexerError("Unexpected '$'", 7)),
       "Unexpected '$'\n\nTraceback (most recent call last):\n  solve()\n  File \"m.mod\", line 7\n"
       "SyntaxError: Unexpected '$'\n"},
      {std::make_exception_ptr(mavrek::SemanticError("Unknown name 'x'", 2)),
       "Unknown name 'x'\n\nTraceback (most recent call last):\n  solve()\n  File \"m.mod\", line 2\n"
       "SemanticError: Unknown name 'x'\n"},
      {std::make_exception_ptr(mavrek::SemanticError("Data missing", std::nullopt)),
       "Data missing\n\nTraceback (most recent call last):\n  solve()\nSemanticError: Data missing\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(solver_error_text(c.error, "solve()", "m.mod"), c.text);

  // Through the real solver role: a syntax error of the model names the
  // model's line, one of the data the data's.
  const fs::path dir = ostrel::testing::make_temp_dir("ostrel_error_line");
  const std::string model = (dir / "m.mod").string(), data = (dir / "d.dat").string();
  for (const auto& [model_text, data_text, file, line] :
       {std::tuple{"int n = ...;\ndvar int x;\nmaximize x\nsubject to { x <= n; }\n", "n = 3;\n", model, 3},
        std::tuple{"int n = ...;\ndvar int x;\nmaximize x;\nsubject to { x <= n; }\n", "\nn = 3\nm = 2;\n", data, 2}}) {
    SCOPED_TRACE(file);
    std::ofstream(model) << model_text;
    std::ofstream(data) << data_text;
    const SolverMessage m = message_of({model, data, "scipy"}, kSolverRole);
    // The outcome says which bytes it is of: the files as written.
    EXPECT_EQ(m.solved, (SolvedBytes{text_hash(model_text), text_hash(data_text)}));
    const std::string text = m.payload.as_str();
    const std::string message = text.substr(0, text.find("\n\n"));
    EXPECT_TRUE(
        text.ends_with("\n  File \"" + file + "\", line " + std::to_string(line) + "\nSyntaxError: " + message + "\n"))
        << text;
  }
  fs::remove_all(dir);
}

TEST(SolverChildProcess, RealSolverRoleReportsTheCoreError) {
  std::string missing = "/nonexistent/dir/model.mod";
  SolverMessage m = message_of({missing, "/nonexistent/dir/data.dat", "scipy"}, kSolverRole);
  EXPECT_EQ(m.tag, "error");
  EXPECT_EQ(m.solved, std::nullopt);  // nothing was read
  std::string text = m.payload.as_str();
  std::string last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last_line.rfind("FileNotFoundError: ", 0), 0u) << text;
  EXPECT_NE(text.find("solve('" + missing + "', '/nonexistent/dir/data.dat', solver='scipy')"), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find("\n\n")) + "\n", last_line.substr(std::string("FileNotFoundError: ").size()));
}

// The built program in its solver-child role, under a file-size limit (as
// `ulimit -f` sets it, SIGXFSZ at its default): a script larger than the
// limit is the write's error, sent as the child's message, as a full disk's
// would be; with room for it the same child solves.
TEST(SolverChildProcess, TheProgramsChildSaysAWritePastAFileSizeLimit) {
  const fs::path dir = ostrel::testing::make_temp_dir("solver_limit");
  mavrek::write_text_file(dir / "m.mod", ostrel::testing::kSmallSolveModel);
  mavrek::write_text_file(dir / "m.dat", ostrel::testing::kSmallSolveData);
  for (const rlim_t limit : {rlim_t{400}, rlim_t{1} << 20}) {
    SCOPED_TRACE(limit);
    SolverRun run = start_solver_child(
        ostrel::testing::file_size_limited_args(
            limit, dir.string(), "", OSTREL_STUDIO_PROGRAM,
            ostrel::tk::child_role_argv(kSolverRole, {(dir / "m.mod").string(), (dir / "m.dat").string(), "scipy"})),
        ostrel::testing::kFileSizeLimitedRole);
    SolverPoll p = wait_for_outcome(run, 60s);
    ASSERT_EQ(p.state, SolverPoll::State::Message) << p.problem;
    if (limit > 400) {
      EXPECT_EQ(p.message->tag, "success");
      EXPECT_EQ(p.message->payload["objective_value"].as_float(), 7.0);
      continue;
    }
    EXPECT_EQ(p.message->tag, "error");
    const std::string text = p.message->payload.as_str();
    const std::string last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_TRUE(last_line.starts_with("OSError: [Errno 27] File too large: 'tmp/solve_")) << text;
    EXPECT_TRUE(last_line.ends_with("/script.py'\n")) << text;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // the solve's folder went with it
  }
  fs::remove_all(dir);
}

TEST(SolverChildProcess, EndWithoutMessageIsTermination) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"exit"}, {"only-two", "arguments"}}) {
    SolverRun run = start_solver_child(args, args.size() == 1 ? "solver_script" : kSolverRole);
    SolverPoll p = wait_for_outcome(run);
    EXPECT_EQ(p.state, SolverPoll::State::Terminated);
    EXPECT_EQ(p.problem, "");
  }
}

TEST(SolverChildProcess, MessageOfAChildThatHasEndedIsStillTaken) {
  SolverRun run = start_solver_child({"map"}, "solver_script");
  ASSERT_TRUE(run.process->join(10s));
  // The reader may still be taking the message in: a poll says so ("still
  // receiving") and the window polls again.
  SolverPoll p = wait_for_outcome(run);
  EXPECT_EQ(p.state, SolverPoll::State::Message) << p.problem;
  EXPECT_FALSE(run.process->is_alive());
}

TEST(SolverChildProcess, MalformedFrameEndsTheRunAndTheChild) {
  SolverRun run = start_solver_child({"garbage"}, "solver_script");
  SolverPoll p = wait_for_outcome(run);
  EXPECT_EQ(p.state, SolverPoll::State::Terminated);
  EXPECT_NE(p.problem.find("malformed"), std::string::npos);
  EXPECT_FALSE(run.process->is_alive());
}

TEST(SolverChildProcess, StartsCleanInAGroupOfItsOwn) {
  // State the child must not inherit: a plain descriptor, a blocked signal,
  // an ignored one.
  int stray = ::open("/dev/null", O_RDONLY);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  auto old_int = ::signal(SIGINT, SIG_IGN);
  SolverMessage m = message_of({"state"});
  ::signal(SIGINT, old_int);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(stray);
  EXPECT_EQ(py_repr(m.payload["fds"]), "[0, 1, 2, 3]");
  EXPECT_TRUE(m.payload["own_group"].as_bool());
  EXPECT_FALSE(m.payload["usr1_blocked"].as_bool());
  EXPECT_TRUE(m.payload["sigint_default"].as_bool());
}

TEST(SolverChildProcess, StopKillsAGroupThatIgnoresTerminate) {
  SolverRun run = start_solver_child({"ignore_term"}, "solver_script");
  pid_t group = run.process->process_group();
  // Two members once it has ignored SIGTERM and forked.
  for (int i = 0; i < 500 && live_members(group) < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(live_members(group), 2);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.process->stop());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  ASSERT_TRUE(run.process->wait_status());
  EXPECT_TRUE(WIFSIGNALED(*run.process->wait_status()));
  EXPECT_EQ(WTERMSIG(*run.process->wait_status()), SIGKILL);
  // The stop returned once the rest of the group had ended too.
  EXPECT_EQ(live_members(group), 0);
  EXPECT_FALSE(run.process->is_alive());
  EXPECT_TRUE(run.process->stop());  // a reaped child is left alone
}

// The leader ends at once; the other member, given the same signals, is
// still giving back its memory then. The stop returns once it has ended too.
TEST(SolverChildProcess, StopReturnsOnceTheWholeGroupHasEnded) {
  const std::string ready = "/tmp/ostrel_member_ready_" + std::to_string(::getpid());
  std::remove(ready.c_str());
  SolverRun run = start_solver_child({"slow_to_end_member", ready}, "solver_script");
  const pid_t group = run.process->process_group();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::remove(ready.c_str());
  ASSERT_EQ(live_members(group), 2);
  EXPECT_TRUE(run.process->stop());
  EXPECT_EQ(live_members(group), 0);
}

// A stop while a large message is being read and decoded ends the reader
// with the child: no thread is left once the queue is closed, and the
// message it was decoding is never delivered.
TEST(SolverChildProcess, StopDuringALargeMessageEndsTheReaderAndDeliversNothing) {
  const int threads_before = thread_count();
  const std::string written = "/tmp/ostrel_written_" + std::to_string(::getpid());
  std::remove(written.c_str());
  SolverRun run = start_solver_child({"huge_then_sleep", written}, "solver_script");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(written) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(written)) << "the child never wrote its message";
  std::remove(written.c_str());
  // All written: the reader is reading or decoding it.
  SolverPoll p = poll_solver(*run.process, *run.queue);
  ASSERT_EQ(p.state, SolverPoll::State::Pending);
  EXPECT_TRUE(p.receiving);
  EXPECT_TRUE(run.process->stop());
  run.queue->close();
  EXPECT_LE(thread_count(), threads_before);
  EXPECT_FALSE(run.queue->get_nowait());
}

TEST(SolverChildProcess, StopEndsACooperativeChildAtOnce) {
  SolverRun run = start_solver_child({"sleep"}, "solver_script");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.process->stop());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_EQ(WTERMSIG(*run.process->wait_status()), SIGTERM);
}

TEST(SolverChildProcess, StopAfterTheChildEndedSignalsNothing) {
  SolverRun run = start_solver_child({"map"}, "solver_script");
  ASSERT_TRUE(run.process->join(10s));
  EXPECT_TRUE(run.process->stop());
  ASSERT_TRUE(run.process->wait_status());
  EXPECT_TRUE(WIFEXITED(*run.process->wait_status()));
  EXPECT_EQ(WEXITSTATUS(*run.process->wait_status()), 0);
}

TEST(SolverChildProcess, DroppedChildrenAreReapedLater) {
  pid_t pid;
  {
    SolverRun run = start_solver_child({"map"}, "solver_script");
    pid = run.process->pid();
  }  // dropped at once, most likely still running
  std::size_t left = 1;
  // However long the child takes to start and end on a busy machine.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; left > 0;) {
    left = reap_forgotten_children();
    if (!left || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // no zombie left to reap
}

// With no thread to be had for the reader of its messages, the start fails
// in the system's words and no child is started, none left running alone.
TEST(SolverChildProcess, NoThreadForTheReaderStartsNoChild) {
  std::string failure;
  {
    ostrel::testing::ThreadStartLimit no_threads;
    try {
      start_solver_child({"sleep"}, "solver_script");
    } catch (const std::system_error& e) {
      failure = e.what();
    }
  }
  EXPECT_EQ(failure, "Resource temporarily unavailable");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);  // no child at all, running or ended
}

// A window killed mid-solve takes its solver child and the child's
// interpreter with it, and the solve's folder is removed.
TEST(SolverChildProcess, AKilledWindowLeavesNoSolverAndNoFolder) {
  const fs::path dir = ostrel::testing::make_temp_dir("ostrel_orphan_solve");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir);
  // A model whose script runs for a long while: many constraints.
  std::ofstream("slow.mod") << "range R = 1..50000000;\ndvar float+ x;\nminimize x;\n"
                               "subject to { forall(i in R) x >= i; }\n";
  auto folder_count = [&] {
    std::error_code ec;
    auto it = fs::directory_iterator(dir / "tmp", ec);
    return ec ? 0 : static_cast<int>(std::distance(it, fs::directory_iterator()));
  };
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  mavrek::runtime::SpawnOptions spawn;
  spawn.search_path = false;
  spawn.new_process_group = true;
  spawn.descriptors.emplace_back(out[1], 1);
  std::vector<std::string> words{"/proc/self/exe"};
  for (auto& w : ostrel::tk::child_role_argv("stand_in_window", {(dir / "slow.mod").string(), ""})) words.push_back(w);
  const pid_t window = mavrek::runtime::spawn_process(words, spawn);
  ::close(out[1]);
  std::string said;
  for (char c; said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) said += c;
  ::close(out[0]);
  const pid_t solver = static_cast<pid_t>(std::atol(said.c_str()));
  ASSERT_GT(solver, 0) << said;

  // Solving: the child's folder is there and its interpreter runs with it.
  bool solving = false;
  for (int i = 0; i < 400 && !solving; ++i) {
    std::this_thread::sleep_for(50ms);
    solving = folder_count() == 1 && live_members(solver) >= 2;
  }
  EXPECT_TRUE(solving);
  std::this_thread::sleep_for(300ms);
  ::kill(window, SIGKILL);
  ASSERT_EQ(::waitpid(window, nullptr, 0), window);

  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::this_thread::sleep_for(50ms);
    gone = live_members(solver) == 0 && folder_count() == 0;
  }
  EXPECT_TRUE(gone) << live_members(solver) << " of the solver's processes and " << folder_count() << " folders left";
  ::kill(-solver, SIGKILL);  // nothing outlives a failed test
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}

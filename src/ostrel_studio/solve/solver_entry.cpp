#include "ostrel_studio/solve/solver_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mavrek/base/error_kind.h"
#include "mavrek/core/opl_compiler.h"
#include "mavrek/frontend/syntax_error.h"
#include "mavrek/runtime/process.h"
#include "ostrel_studio/tk/child_role.h"

namespace ostrel::studio {

namespace {

using mavrek::Kind;
using mavrek::Value;

// One byte per kind, then the kind's content.
enum Tag : char {
  kNone = 'N',
  kBool = 'B',
  kInt = 'I',
  kFloat = 'F',
  kStr = 'S',
  kList = 'L',
  kTuple = 'T',
  kMap = 'M',
  kSet = 'E',
};

// Deeper nesting than any solve result has is taken as garbage, so decoding
// cannot run out of stack.
constexpr int kMaxDepth = 512;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(std::string_view bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return v;
}

class Encoder {
 public:
  void write(const Value& v, std::string& out) {
    switch (v.kind()) {
      case Kind::None: out += kNone; return;
      case Kind::Bool:
        out += kBool;
        out += v.as_bool() ? '\1' : '\0';
        return;
      case Kind::Int:
        out += kInt;
        put_u64(out, static_cast<std::uint64_t>(v.as_int()));
        return;
      case Kind::Float:
        out += kFloat;
        put_u64(out, std::bit_cast<std::uint64_t>(v.as_float()));
        return;
      case Kind::Str:
        out += kStr;
        put_u64(out, v.as_str().size());
        out += v.as_str();
        return;
      default: break;
    }
    const void* id = v.identity();
    if (std::find(active_.begin(), active_.end(), id) != active_.end()) {
      throw mavrek::ValueError("Circular reference detected");
    }
    active_.push_back(id);
    if (v.is_map()) {
      out += kMap;
      put_u64(out, v.entries().size());
      for (const auto& [key, value] : v.entries()) {
        write(key, out);
        write(value, out);
      }
    } else {
      out += v.is_list() ? kList : (v.is_tuple() ? kTuple : kSet);
      put_u64(out, v.items().size());
      for (const Value& item : v.items()) write(item, out);
    }
    active_.pop_back();
  }

 private:
  std::vector<const void*> active_;
};

class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  Value read(int depth = 0) {
    if (depth > kMaxDepth) fail("nesting too deep");
    char tag = take(1)[0];
    switch (tag) {
      case kNone: return Value();
      case kBool: return Value(take(1)[0] != '\0');
      case kInt: return Value(static_cast<std::int64_t>(get_u64(take(8))));
      case kFloat: return Value(std::bit_cast<double>(get_u64(take(8))));
      case kStr: return Value(std::string(take(count(1))));
      case kMap: {
        std::uint64_t n = count(2);
        std::vector<Value::Entry> entries;
        entries.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          Value key = read(depth + 1);
          entries.emplace_back(std::move(key), read(depth + 1));
        }
        return Value::map(std::move(entries));
      }
      case kList:
      case kTuple:
      case kSet: {
        std::uint64_t n = count(1);
        std::vector<Value> items;
        items.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) items.push_back(read(depth + 1));
        if (tag == kList) return Value::list(std::move(items));
        return tag == kTuple ? Value::tuple(std::move(items)) : Value::set(std::move(items));
      }
      default: fail("unknown tag");
    }
  }

  bool done() const { return pos_ == bytes_.size(); }

 private:
  [[noreturn]] static void fail(const std::string& what) { throw SolverWireError("malformed solver message: " + what); }

  std::string_view take(std::uint64_t n) {
    if (n > bytes_.size() - pos_) fail("truncated");
    auto piece = bytes_.substr(pos_, n);
    pos_ += n;
    return piece;
  }

  // A length or item count; every item takes at least `min_bytes` bytes, so
  // a count beyond what is left is garbage (and never reserves memory).
  std::uint64_t count(std::uint64_t min_bytes) {
    std::uint64_t n = get_u64(take(8));
    if (n > (bytes_.size() - pos_) / min_bytes) fail("count beyond its frame");
    return n;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string encode_value(const Value& value) {
  std::string out;
  Encoder().write(value, out);
  return out;
}

Value decode_value(std::string_view bytes) {
  Decoder decoder(bytes);
  Value v = decoder.read();
  if (!decoder.done()) throw SolverWireError("malformed solver message: bytes after the value");
  return v;
}

std::string encode_frame(const SolverMessage& message) {
  std::string body = encode_value(Value::tuple({message.tag, message.payload}));
  std::string frame;
  frame.reserve(kFrameHeaderSize + body.size());
  put_u64(frame, body.size());
  frame += body;
  return frame;
}

std::uint64_t frame_body_size(std::string_view header) {
  if (header.size() < kFrameHeaderSize) throw SolverWireError("malformed solver message: short header");
  std::uint64_t n = get_u64(header);
  if (n > kMaxFrameSize) throw SolverWireError("malformed solver message: frame too long");
  return n;
}

SolverMessage decode_frame_body(std::string_view body) {
  Value pair = decode_value(body);
  if (!pair.is_tuple() || pair.size() != 2 || !pair[0].is_str()) {
    throw SolverWireError("malformed solver message: not a (tag, payload) pair");
  }
  return {pair[0].as_str(), pair[1]};
}

std::string solver_error_text(const std::exception_ptr& error, std::string_view call) {
  std::string kind = mavrek::error_kind(error);
  std::string message = mavrek::error_message(error);
  std::string report;
  // An error with a model line leads with it, as the status bar's syntax
  // read-out does: "Parser Error on line 3: ...".
  std::string lead = message;
  try {
    std::rethrow_exception(error);
  } catch (const mavrek::ScriptError& e) {
    report = e.traceback();  // the script's own, ending with its kind and message
  } catch (const mavrek::OPLLexerError& e) {
    if (e.lineno()) lead = "Lexer Error on line " + std::to_string(*e.lineno()) + ": " + message;
  } catch (const mavrek::OPLParserError& e) {
    if (e.lineno()) lead = "Parser Error on line " + std::to_string(*e.lineno()) + ": " + message;
  } catch (const mavrek::Exception& e) {
    if (e.lineno()) lead = kind + " on line " + std::to_string(*e.lineno()) + ": " + message;
  } catch (...) {}
  if (report.empty()) {
    report = "Traceback (most recent call last):\n  " + std::string(call) + "\n" + kind;
    if (!message.empty()) report += ": " + message;
  }
  if (report.back() != '\n') report += '\n';
  return lead + "\n\n" + report;
}

int run_solver_child(const std::function<Value()>& work, std::string_view call, int fd) {
  std::string frame;
  try {
    frame = encode_frame({"success", work()});
  } catch (...) {
    try {
      frame = encode_frame({"error", solver_error_text(std::current_exception(), call)});
    } catch (...) {
      return 1;
    }
  }
  return write_all(fd, frame) ? 0 : 1;
}

int solver_child_entry(std::span<char* const> args) {
  if (args.size() != 3 || ::fcntl(kSolverMessageFd, F_GETFD) < 0) {
    std::fputs("usage: --ostrel-child-role solver <model> <data> <solver>, with the message pipe at descriptor 3\n",
               stderr);
    return 2;
  }
  // The interpreter that solve() starts must not keep the pipe open.
  ::fcntl(kSolverMessageFd, F_SETFD, FD_CLOEXEC);
  mavrek::runtime::use_large_heap_pages();  // this process solves once and ends
  std::string model = args[0], data = args[1], solver = args[2];
  std::string call = "solve(" + mavrek::py_str_repr(model) + ", " + mavrek::py_str_repr(data) +
                     ", solver=" + mavrek::py_str_repr(solver) + ")";
  return run_solver_child([&] { return mavrek::solve(model, data, solver); }, call);
}

void register_solver_child_role() { tk::register_child_role(kSolverRole, solver_child_entry); }

}  // namespace ostrel::studio

// What travels from the solver child (solver_entry.h) to the window
// (solver_handle.h): one frame holding one SolverMessage.
//
// A frame is an 8-byte little-endian length followed by that many bytes: the
// pair (tag, payload), or the triple (tag, payload, (model hash, data hash))
// when the child says which bytes it solved, in the value codec
// (mavrek/base/value_codec.h), which keeps what plain JSON would lose: int
// against float, None, bool, tuple against list, sets, map order and keys
// that are not text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>

#include "mavrek/base/value.h"

namespace ostrel::studio {

inline constexpr std::size_t kFrameHeaderSize = 8;
// A longer frame is taken as garbage rather than waited for.
inline constexpr std::uint64_t kMaxFrameSize = std::uint64_t{1} << 30;

// The hashes (text_hash) of the bytes a solver child read from the model
// file and from the data file, each read once, and solved.
struct SolvedBytes {
  std::uint64_t model = 0;
  std::uint64_t data = 0;
  bool operator==(const SolvedBytes&) const = default;
};

// The one message of a solver child: tag "success" or "error", and payload.
struct SolverMessage {
  SolverMessage() = default;
  SolverMessage(std::string tag, mavrek::Value payload, std::optional<SolvedBytes> solved = std::nullopt)
      : tag(std::move(tag)), payload(std::move(payload)), solved(solved) {}
  std::string tag;
  mavrek::Value payload;
  // What the outcome is of; none when the child could not read the files.
  std::optional<SolvedBytes> solved;
  // What the window had the queue's reader make of the payload ahead of the
  // poll (the `prepare` of start_solver_child); empty when nothing was made.
  std::string prepared;
};

// A frame that cannot be read.
class SolverWireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Header and body of one message. A payload that contains itself raises
// mavrek::ValueError.
std::string encode_frame(const SolverMessage& message);
// The body's length from the first kFrameHeaderSize bytes of a frame.
std::uint64_t frame_body_size(std::string_view header);
// The message in a frame body (the bytes after the header); anything
// malformed raises SolverWireError.
SolverMessage decode_frame_body(std::string_view body);

}  // namespace ostrel::studio

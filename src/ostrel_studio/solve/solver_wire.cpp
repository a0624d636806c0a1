/*
 * Builds and reads the frames the solver child sends to the window. encode_frame leaves room for
 * an 8-byte header, appends the value-codec encoding of the message as a pair or a triple, then
 * writes the body's length into that header, low byte first. A reader works in two steps:
 * frame_body_size checks the header and bounds the length, then decode_frame_body turns exactly
 * that many bytes back into a SolverMessage. Codec failures and values of the wrong shape both
 * become SolverWireError.
 */
#include "ostrel_studio/solve/solver_wire.h"

#include "mavrek/base/value_codec.h"

namespace ostrel::studio {

namespace {

using mavrek::Value;

// Writes low byte first: byte i holds bits 8i to 8i+7, so 0x0102 becomes 02 01 followed by six
// zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t get_u64(std::string_view bytes) {
  std::uint64_t v = 0;
  // Reads the first 8 bytes low byte first; the caller must pass at least 8, which frame_body_size
  // checks.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return v;
}

[[noreturn]] void fail(const std::string& what) { throw SolverWireError("malformed solver message: " + what); }

}  // namespace

std::string encode_frame(const SolverMessage& message) {
  std::string frame(kFrameHeaderSize, '\0');  // the length, once known
  // The codec's ints are signed: a hash travels as the same 64 bits.
  frame += mavrek::encode_value(message.solved
                                    ? Value::tuple({message.tag, message.payload,
                                                    Value::tuple({static_cast<std::int64_t>(message.solved->model),
                                                                  static_cast<std::int64_t>(message.solved->data)})})
                                    : Value::tuple({message.tag, message.payload}));
  std::string header;
  // The stored length leaves out the header: a 40-byte frame records 32.
  put_u64(header, frame.size() - kFrameHeaderSize);
  frame.replace(0, kFrameHeaderSize, header);
  return frame;
}

std::uint64_t frame_body_size(std::string_view header) {
  if (header.size() < kFrameHeaderSize) fail("short header");
  std::uint64_t n = get_u64(header);
  // The bound is checked from the header alone, so a garbage length is rejected before any body is
  // waited for or allocated.
  if (n > kMaxFrameSize) fail("frame too long");
  return n;
}

SolverMessage decode_frame_body(std::string_view body) {
  Value pair;
  try {
    pair = mavrek::decode_value(body);
  } catch (const mavrek::Exception& e) {
    // Every codec failure is turned into SolverWireError, so callers catch only one type.
    fail(e.what());
  }
  if (!pair.is_tuple() || (pair.size() != 2 && pair.size() != 3) || !pair[0].is_str()) {
    fail("not a (tag, payload) pair");
  }
  if (pair.size() == 2) return {pair[0].as_str(), pair[1]};
  const Value& solved = pair[2];
  if (!solved.is_tuple() || solved.size() != 2 || !solved[0].is_int() || !solved[1].is_int()) {
    fail("the solved bytes are not two hashes");
  }
  // Casting the signed codec ints back gives the same 64 bits the encoder cast, so hashes at or
  // above 2^63 survive.
  return {pair[0].as_str(), pair[1],
          SolvedBytes{static_cast<std::uint64_t>(solved[0].as_int()), static_cast<std::uint64_t>(solved[1].as_int())}};
}

}  // namespace ostrel::studio

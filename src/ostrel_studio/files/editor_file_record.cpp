#include "ostrel_studio/files/editor_file_record.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "mavrek/base/text_file.h"
#include "ostrel_studio/sessions/session_file.h"

namespace ostrel::studio {

std::uint64_t text_hash(std::string_view text) { return mavrek::fnv1a_hash(text); }

std::optional<std::uint64_t> file_bytes_hash(const std::string& path) {
  try {
    return text_hash(mavrek::read_utf8_file(path));
  } catch (...) {
    return std::nullopt;
  }
}

EditorFileRead read_editor_file(const std::string& path) {
  std::string bytes = mavrek::read_utf8_file(path);
  const std::uint64_t hash = text_hash(bytes);
  return {mavrek::text_from_bytes(std::move(bytes), path), hash};
}

SettledEditorFileRead read_settled_editor_file(const std::string& path, std::optional<std::uint64_t> seen,
                                               std::optional<std::uint64_t> recorded,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds pause, const std::function<void()>& wait) {
  const std::uint64_t empty = text_hash("");
  // The time stamp of the previous read made here; none before the first
  // (the check's own read had none) and after a read the file changed under.
  std::optional<FileStamp> last_stamp;
  for (;;) {
    // The stamp is taken before and after the read: a write in between
    // leaves the read without one, so that it agrees with no other read.
    const auto before = file_stamp(path);
    EditorFileRead read = read_editor_file(path);
    const auto after = file_stamp(path);
    const auto stamp = before == after ? after : std::nullopt;
    // The same bytes with another stamp is a write under way too, and so is
    // a modification time put back over a write: the change time moved. The
    // stamps are only compared with each other: one ahead of the clock
    // (another machine's, an archive's) is as good as any.
    const bool again = seen == read.bytes_hash && stamp && stamp == last_stamp;
    seen = read.bytes_hash;
    last_stamp = stamp;
    if (again) {
      if (read.bytes_hash == empty && recorded != empty) return {SettledEditorFileRead::Emptied, {}, seen};
      return {SettledEditorFileRead::Settled, std::move(read), seen};
    }
    if (std::chrono::steady_clock::now() + pause > deadline) return {SettledEditorFileRead::Changing, {}, seen};
    if (wait) {
      wait();
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
}

namespace {

// True when the files at `a` and `b` hold the same bytes: their sizes are
// compared first, and the bytes only when those agree, a block at a time.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(a, ec);
  if (ec || std::filesystem::file_size(b, ec) != size || ec) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  constexpr std::streamsize kBlock = std::streamsize{1} << 16;
  std::vector<char> block_a(kBlock), block_b(kBlock);
  for (;;) {
    in_a.read(block_a.data(), kBlock);
    in_b.read(block_b.data(), kBlock);
    const std::streamsize got = in_a.gcount();
    if (got != in_b.gcount() || !std::equal(block_a.begin(), block_a.begin() + got, block_b.begin())) return false;
    if (got < kBlock) return in_a.eof() && in_b.eof();
  }
}

}  // namespace

std::optional<std::string> cut_off_save_notice(const std::string& path, std::set<std::string>& named) {
  std::error_code ec;
  const std::string key = std::filesystem::weakly_canonical(path, ec).string();
  if (named.contains(ec ? path : key)) return std::nullopt;
  const std::vector<std::filesystem::path> copies = mavrek::cut_off_save_copies(path);
  if (copies.empty()) return std::nullopt;
  // A copy that holds the file's very bytes has nothing to recover: it is
  // not named (and stays on disk). Only the newest copy is read, and only
  // when its size is the file's.
  const std::filesystem::path& copy = copies.front();
  if (same_bytes(path, copy)) return std::nullopt;
  named.insert(ec ? path : key);
  // A copy beside the file is named as the file is; one in tmp/ by its path.
  const std::filesystem::path beside = std::filesystem::path(path).parent_path() / copy.filename();
  const std::string copy_name =
      std::filesystem::equivalent(beside, copy, ec) ? copy.filename().string() : copy.string();
  std::string notice = "An earlier save of " + quoted_name(path_basename(path)) +
                       " was cut off; its old text is kept in " + quoted_name(copy_name);
  if (copies.size() > 1) {
    notice += " (" + std::to_string(copies.size() - 1) + (copies.size() == 2 ? " older copy is" : " older copies are") +
              " kept too)";
  }
  return notice + ".";
}

BeforeWrite before_writing(const std::optional<EditorFileRecord>& record, const std::string& path,
                           std::string_view editor_text, std::optional<std::uint64_t>* seen) {
  if (!record || record->path != path) return BeforeWrite::Write;
  std::error_code ec;
  // A link to nothing counts as nothing there: the write recreates the file.
  if (!std::filesystem::exists(path, ec) && !ec) return BeforeWrite::Write;
  const std::optional<std::uint64_t> now = file_bytes_hash(path);
  if (seen) *seen = now;
  if (now && now == record->file_hash) return BeforeWrite::Write;
  return text_hash(editor_text) == record->editor_hash ? BeforeWrite::TakeFile : BeforeWrite::Ask;
}

ChangedBeforeWrite::ChangedBeforeWrite(std::string changed_path, std::optional<std::uint64_t> seen_hash)
    : std::runtime_error(quoted_name(changed_path) + " was changed by another program"),
      path(std::move(changed_path)),
      seen(seen_hash) {}

void check_still_as_recorded(const std::optional<EditorFileRecord>& record, const std::string& path,
                             std::optional<std::uint64_t> now) {
  if (!record || record->path != path) return;
  if (now == record->file_hash) return;
  std::error_code ec;
  if (!now && !std::filesystem::exists(path, ec) && !ec) return;  // gone: the write makes it anew
  throw ChangedBeforeWrite(path, now);
}

}  // namespace ostrel::studio

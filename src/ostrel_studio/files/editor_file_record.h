// What the window last read from or wrote to an editor's file, and what a
// command does before it writes the editor's text over that file again: a
// file another program changed since is never written over unasked.
//
//   record = EditorFileRecord{path, file_bytes_hash(path), text_hash(editor_text)};
//   switch (before_writing(record, path, editor_text)) {
//     case BeforeWrite::Write: ...     // as last read or written, missing, or unknown
//     case BeforeWrite::TakeFile: ...  // the editor takes the file's new text
//     case BeforeWrite::Ask: ...       // both changed: the user decides
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::studio {

struct EditorFileRecord {
  std::string path;
  std::optional<std::uint64_t> file_hash;  // the file's bytes then; none when nothing could be read
  std::uint64_t editor_hash = 0;           // the editor's text then
};

// A 64-bit FNV-1a hash of `text` (mavrek::fnv1a_hash).
std::uint64_t text_hash(std::string_view text);

// The hash of the file's bytes at `path`, or none when it cannot be read
// (missing, not a regular file, no permission, too large).
std::optional<std::uint64_t> file_bytes_hash(const std::string& path);

// An editor's file read once: its text as Open reads it (read_text_file)
// and the hash of the bytes that text came from, so that what the window
// records is what it showed even when the file changes meanwhile. Throws
// as read_text_file.
struct EditorFileRead {
  std::string text;
  std::uint64_t bytes_hash = 0;
};
EditorFileRead read_editor_file(const std::string& path);

// An editor file that another program changed, read for the editor to take
// its new text. The file may be caught in the middle of that program's
// write: its text is taken only once two reads in a row made here, `pause`
// apart, give the same bytes and the same time stamps: the file's
// modification time and its change time, taken before and after each read
// (a read whose two stamps differ agrees with no other), compared between
// the reads and never with the clock, so a stamp ahead of it settles as any
// other. The change time is what catches a writer that puts the
// modification time back between its writes: no program can set it. The
// check's own earlier read, whose hash is `seen`, has no stamp and is not
// one of the two, so a file is taken after one pause at the soonest. A file
// that has become empty is never taken (`recorded`, the hash of the bytes
// last read or written there, is not that of an empty file): an emptied file
// is for the user to judge. Between reads it waits `pause` (or calls `wait`,
// when given, instead), and reads no more once `deadline` would pass.
// Throws as read_editor_file.
struct SettledEditorFileRead {
  enum Outcome {
    Settled,   // `read` is the file's text, read twice alike
    Changing,  // still changing when the deadline came
    Emptied,   // read twice alike, but empty where it held text before
  } outcome = Settled;
  EditorFileRead read;                // Settled: the text to take
  std::optional<std::uint64_t> seen;  // the hash of the last bytes read
};
SettledEditorFileRead read_settled_editor_file(const std::string& path, std::optional<std::uint64_t> seen,
                                               std::optional<std::uint64_t> recorded,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds pause = std::chrono::milliseconds(50),
                                               const std::function<void()>& wait = {});

// The status bar's sentence naming the whole copy of the old text of the
// editor file `path` that a save cut off by a crash or a kill left behind
// (the newest, when there are several): "An earlier save of 'x.dat' was cut
// off; its old text is kept in 'x.dat.old-1234'." A copy that holds the
// file's very bytes is not named: nothing in it is lost. A copy in the
// working folder's tmp/ counts only for a file whose folder takes no new
// file (see mavrek::cut_off_save_copies). None when there is no such copy or
// `named` holds the file already; else the file goes into `named`, so that
// each file is named once in a run.
std::optional<std::string> cut_off_save_notice(const std::string& path, std::set<std::string>& named);

enum class BeforeWrite {
  Write,     // no record of `path`, nothing at `path`, or the bytes last read or written
  TakeFile,  // another program changed the file; the editor is as it was then
  Ask,       // both the file and the editor changed
};

// What a command does before it writes an editor whose text is now
// `editor_text` over the editor's own file `path`. `seen`, when given, gets
// the hash of the bytes looked at (none when none could be read): after a
// Yes to the question those are the bytes the record then names.
BeforeWrite before_writing(const std::optional<EditorFileRecord>& record, const std::string& path,
                           std::string_view editor_text, std::optional<std::uint64_t>* seen = nullptr);

// The last look at an editor's own file just before a write replaces it
// found bytes other than those the record names.
struct ChangedBeforeWrite : std::runtime_error {
  ChangedBeforeWrite(std::string path, std::optional<std::uint64_t> seen);
  std::string path;
  std::optional<std::uint64_t> seen;  // the hash of the bytes found; none when they could not be read
};

// The last look itself, judging `bytes_hash`, the hash of the bytes just
// read at `path` (none when none could be read): throws ChangedBeforeWrite
// when something is at `path`, the record is of `path`, and those are not
// the bytes the record names. No record of `path`, or nothing there: the
// write goes ahead.
void check_still_as_recorded(const std::optional<EditorFileRecord>& record, const std::string& path,
                             std::optional<std::uint64_t> bytes_hash);

// The user said No to writing over a file another program changed: nothing
// more is written. what() is the status bar's sentence.
struct WriteDeclined : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace ostrel::studio

// The session file `.mavrek_session` in the working directory: the output-
// session store and the open file paths as one JSON document, written whole
// and read back at start-up. Nothing here needs a window.
//
//     auto path = session_file_path();
//     SessionFileText text = session_file_text(store, model_file, data_file, clock.now());
//     SessionSaveResult saved = write_session_file(path, text.bytes, log);   // never throws
//
//     SessionFileRead read = read_session_file(path, log, clock.now());
//     if (read.document) restore_store(*read.document, store);   // throws on a value of the wrong type
//
// Every save writes a sibling of its own, created exclusively under a name
// no other writer uses (".mavrek_session.saving-<pid>-<random>"), and renames it
// over the file: readers, and other windows in the same folder, see the old
// document or the new one. A failed save removes its own sibling and leaves
// the file as it was. Siblings whose writer no longer runs are removed when
// the file is read at start-up; they are never read.
//
// Windows sharing a folder keep each other's sessions: a window saves
// through its SharedSessionFile, which reads the file when another window
// has replaced it since, writes the sessions found there that this window
// never held together with its own, and renames them over the file under a
// short lock on ".mavrek_session.lock". No save waits long for that lock:
// past a bound it goes on without it and says so.
//
// A file whose content cannot be read as a session file, or cannot be
// restored, is moved aside as `.mavrek_session.corrupt-<local time>` before
// anything can write over it; one that cannot be opened or read for a reason
// that may pass (too many open files, no permission, not enough memory) is
// left as it is, and no save writes over it while it cannot be read. Every
// failure comes with words for the window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavrek/base/logging.h"
#include "ostrel_studio/sessions/session_store.h"

namespace ostrel::studio {

using SessionJson = nlohmann::ordered_json;

inline constexpr std::string_view SESSION_FILE_NAME = ".mavrek_session";
// What comes after the file's name in the name of a save's own sibling.
inline constexpr std::string_view SESSION_SAVE_INFIX = ".saving-";
// The largest session file read, and so the largest one written: the writer
// leaves the oldest sessions out of the file rather than pass it.
inline constexpr std::uintmax_t MAX_SESSION_FILE_BYTES = std::uintmax_t{512} << 20;

// The working directory (read at every call) joined with the file name, or
// the bare name when the working directory cannot be read.
std::filesystem::path session_file_path();

// The eleven members, in their fixed order.
SessionJson session_document(const OutputSessionStore& store, const std::optional<std::string>& model_file,
                             const std::optional<std::string>& data_file,
                             std::chrono::system_clock::time_point saved_at);
// Indent 2, raw UTF-8, no newline at the end (a byte that is no UTF-8 is
// written as U+FFFD rather than failing the save).
std::string session_file_bytes(const SessionJson& document);

struct SessionFileText {
  std::string bytes;
  std::size_t left_out = 0;  // oldest sessions not in `bytes`, to keep it within the limit
};
// The document's bytes, at most `limit` of them: when the whole history is
// larger, the oldest sessions are left out of the file (the store is not
// changed) until it fits.
SessionFileText session_file_text(const OutputSessionStore& store, const std::optional<std::string>& model_file,
                                  const std::optional<std::string>& data_file,
                                  std::chrono::system_clock::time_point saved_at,
                                  std::uintmax_t limit = MAX_SESSION_FILE_BYTES);

struct SessionSaveResult {
  bool saved = false;
  std::string problem;       // when not saved: what went wrong, in words for the window
  std::size_t bytes = 0;     // the document's size
  std::size_t left_out = 0;  // sessions left out of it (session_file_text)
  // When saved: what the window should still be told (the lock not waited
  // for or not usable, another window's broken file moved aside).
  std::vector<std::string> notices;
};
// What the window says about the file's size after a save, if anything:
// sessions left out to keep it within `limit`, or a file past three
// quarters of it.
std::optional<std::string> session_size_notice(const SessionSaveResult& result, std::uintmax_t limit);
// The window's words for a save of the session file at `path` that failed:
// "The sessions could not be saved to <path> (<why>)."
std::string session_file_save_problem(const std::filesystem::path& path, const std::exception_ptr& failure);
// Writes `bytes` to a new sibling of this save's own and renames it over
// `path` (no lock). Any failure removes that sibling, leaves `path` as it was, is
// logged once as "Failed to save .mavrek_session" and is given back in
// words; nothing is thrown.
SessionSaveResult write_session_file(const std::filesystem::path& path, std::string_view bytes,
                                     mavrek::logging::Logger& log);

// Removes the save siblings of `path` whose writer process no longer runs
// (a save killed before its rename); those of running writers, this one or
// another window's, stay. Failures are ignored.
void remove_stale_save_siblings(const std::filesystem::path& path);

// The longest a save waits for another program's hold on the lock before
// it goes on without it.
inline constexpr std::chrono::milliseconds SESSION_LOCK_WAIT{2000};

// An advisory lock (flock) on the fixed sibling "<file>.lock", held for its
// lifetime. It is tried without blocking, again every few tens of
// milliseconds until `deadline()` (read at each try) has passed; a deadline
// already past means one try. The lock file is created readable and
// writable by its owner only (one of this user's is made so; another
// user's is used as it is). A link, folder, named pipe or anything but a
// regular file at its name is not used, and nothing is created elsewhere.
class SessionFileLock {
 public:
  enum class State { Held, HeldByAnother, Unusable };
  SessionFileLock(const std::filesystem::path& path,
                  const std::function<std::chrono::steady_clock::time_point()>& deadline);
  ~SessionFileLock();
  SessionFileLock(const SessionFileLock&) = delete;
  SessionFileLock& operator=(const SessionFileLock&) = delete;
  State state() const { return state_; }

 private:
  int fd_ = -1;
  State state_ = State::Unusable;
};

// The status bar's words for a save that went on without the lock.
std::string session_lock_held_notice(const std::filesystem::path& path);
std::string session_lock_unusable_notice(const std::filesystem::path& path);
// "'<file name>' could not be read (<why>); it was moved to '<to name>'."
std::string session_file_moved_notice(const std::filesystem::path& file, const std::string& why,
                                      const std::filesystem::path& moved_to);

// Which file is at a path and when it last changed: device, inode, size,
// modification time and change time (to the nanosecond). Another program
// can set a file's modification time back (touch -r, cp -p), never its
// change time, which every write moves; a rename over the path changes the
// inode. Equal stamps taken apart mean no write came between them, to the
// file system's clock.
struct FileStamp {
  std::uintmax_t device = 0, inode = 0, size = 0;
  long long modified_ns = 0, changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of what `path` names (links followed), or none when it cannot
// be had.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// One window's saves of a session file that other windows in the same
// folder save too. Each save: when the file is not the one this window last
// wrote or read (its device, inode, size and times), it is read and its
// sessions that this window never held are kept as the other windows'
// sessions; the document of this window's sessions and those, newest first
// by id (the opening time), is written to a sibling. Only then is the lock
// taken, for checking that the file is still the one read and renaming the
// sibling over it; a file replaced meanwhile is read and merged again. A
// session this window deleted is never taken back from the file. The other
// windows' sessions stay out of this window's store: they come back at the
// next start. Safe to call from any thread; saves run one at a time.
//
// The lock is waited for at most `lock_wait` (and never past a bound set by
// LockWaitBound); then the save goes on without it, says so once while that
// hold lasts, and the next saves try once without waiting. A file that can
// never be read as a session file (read whole but it cannot be parsed or
// restored; no regular file; larger than the limit) is moved aside before
// the save writes its own; one that cannot be read for a reason that may
// pass (not enough memory to parse it included), or not moved, is not
// written over: the save fails and is tried again next time.
//
//     SharedSessionFile shared;
//     auto opened = store.open(header, clock.now());
//     SessionSaveResult saved = shared.save(path, store, model_file, data_file, clock.now(), log);
class SharedSessionFile {
 public:
  // The sessions of a store (the history restored at start) count as held.
  void note_held(const OutputSessionStore& store);
  // Writes the file as above; the limit and failures as session_file_text
  // and write_session_file.
  SessionSaveResult save(const std::filesystem::path& path, const OutputSessionStore& store,
                         const std::optional<std::string>& model_file, const std::optional<std::string>& data_file,
                         std::chrono::system_clock::time_point saved_at, mavrek::logging::Logger& log,
                         std::uintmax_t limit = MAX_SESSION_FILE_BYTES);
  // New Session: removes the file and the old fixed sibling (under the lock
  // when it can be had within the wait) and forgets the other windows'
  // sessions and which sessions this window held. Throws on a failed
  // removal.
  void remove(const std::filesystem::path& path);

  // How long a save waits for the lock (SESSION_LOCK_WAIT).
  void set_lock_wait(std::chrono::steady_clock::duration wait) { lock_wait_ = wait; }
  std::chrono::steady_clock::duration lock_wait() const { return lock_wait_; }

  // While it lives, no wait for the lock, of a save under way or to come,
  // lasts past `deadline`: the main thread waits for them (the close, New
  // Session). Bounds nest; the earliest counts.
  class LockWaitBound {
   public:
    LockWaitBound(SharedSessionFile& file, std::chrono::steady_clock::time_point deadline);
    ~LockWaitBound();
    LockWaitBound(const LockWaitBound&) = delete;
    LockWaitBound& operator=(const LockWaitBound&) = delete;

   private:
    SharedSessionFile& file_;
    long long previous_;
  };

 private:
  // Reads the file into others_ when it is not the one known; gives the
  // save's failure in words when it must not be written over.
  std::optional<std::string> refresh_others(const std::filesystem::path& path, std::uintmax_t limit,
                                            std::chrono::system_clock::time_point now, mavrek::logging::Logger& log,
                                            std::vector<std::string>& notices);
  // The lock, waited for until `deadline` (or the bound) unless the last
  // try gave up: then tried once.
  std::unique_ptr<SessionFileLock> take_lock(const std::filesystem::path& path,
                                             std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  std::unordered_set<std::string> held_;
  OutputSessionStore others_;  // the other windows' sessions in the file, in its order
  std::optional<FileStamp> known_;
  std::chrono::steady_clock::duration lock_wait_ = SESSION_LOCK_WAIT;
  std::atomic<long long> bound_ns_{0};  // LockWaitBound's deadline (steady clock), 0 for none
  bool gave_up_ = false;                // the last try did not get the lock: the next tries once
  bool said_held_ = false, said_unusable_ = false;
};

// `own` with `others` among its sessions: the lists merged newest first by
// id (each keeps its order), every entry of the others' sessions added, and
// a row text another session has made unique. Current and viewed ids are
// `own`'s.
OutputSessionStore merged_sessions(const OutputSessionStore& own, const OutputSessionStore& others);

struct SessionFileRead {
  std::optional<SessionJson> document;  // none: nothing to restore
  std::filesystem::path source;         // the file it came from
  std::string notice;                   // a file that could not be read: what happened, for the window
};
// Reads and parses the session file, at most `limit` bytes of it. A failure
// is logged as "Failed to read .mavrek_session: <why>". A file found bad is
// moved aside: one read whole that cannot be parsed (a byte-order mark
// included), one larger than `limit`, or anything but a regular file. One
// that could not be opened, read or parsed for a reason that may pass (too
// many open files, no permission, an I/O error, not enough memory) is left
// as it is for the next start, and the notice says so. When the file is
// missing, the fixed sibling `.mavrek_session.tmp` of earlier versions is
// read if it holds a complete document (their save could remove the file
// before its last rename failed); one that does not is moved aside and the
// notice says so; once the file is there again that old sibling is
// removed. Save siblings of writers that no longer run are removed.
SessionFileRead read_session_file(const std::filesystem::path& path, mavrek::logging::Logger& log,
                                  std::chrono::system_clock::time_point now,
                                  std::uintmax_t limit = MAX_SESSION_FILE_BYTES);

// The window's words for a session file that could not be read or restored:
// "The session file '<file name>' could not be read (<why>); it was moved
// to '<to name>' and the sessions list starts empty.", or "...; it was left
// as it is and ..." when it was not moved. The file is the
// working folder's, and so is where it went; the names are quoted so that
// the status bar keeps them whole when it shortens the words.
std::string session_file_unreadable_notice(const std::filesystem::path& file, const std::string& why,
                                           const std::optional<std::filesystem::path>& moved_to);

// Renames `file` to "<file>.corrupt-<YYYYmmdd-HHMMSS>" (a free name: "-2",
// "-3", ... appended when taken) and logs where it went. A directory, or
// nothing, at `file` is left alone. Gives the new path.
std::optional<std::filesystem::path> move_session_file_aside(const std::filesystem::path& file,
                                                             std::chrono::system_clock::time_point now,
                                                             mavrek::logging::Logger& log);

// Python's truth value of a JSON value: null, false, 0, "", [] and {} are
// empty.
bool session_value_empty(const SessionJson& value);

// Fills the store from a document, in order: the five maps and the ids (a
// missing or empty value gives an empty one), the snapshots rebuilt entry by
// entry (an entry that is no object is dropped; only "model_text" and
// "data_text" are kept, as text), the current and viewed ids when non-empty,
// then every listed id without a timestamp or label gets them from its row
// text ("<timestamp> • <label>"). A value of the wrong kind (a document that
// is no object, a list where a map belongs, a transcript that is no text)
// throws mavrek::TypeError; what was assigned before it stays.
void restore_store(const SessionJson& document, OutputSessionStore& store);
// The same, moving the texts out of a document the caller gives away.
void restore_store(SessionJson&& document, OutputSessionStore& store);

// What the restored list and pane show.
struct RestoredView {
  std::vector<std::string> rows;            // row text of each listed id (the id when it has none)
  std::optional<std::size_t> selected_row;  // the viewed id's first row, else row 0
  std::optional<std::string> shown_id;      // the viewed id, else the first listed id
};
RestoredView restored_view(const OutputSessionStore& store);

// The last path component ("" for a path ending in "/").
std::string path_basename(std::string_view path);
// A file name as the window shows it: a line feed as \n, a tab as \t and
// any other control character (C0, DEL and C1) as \xNN, so that a name can
// never break a status line, a box's sentence or a tab title; the rest as it
// is. quoted_name puts it in single quotes, as the window's sentences name
// files.
std::string shown_name(std::string_view name);
// The same, appended to `out`.
void append_shown_name(std::string& out, std::string_view name);
std::string quoted_name(std::string_view name);
// "Model" or "Model: <basename>" (the base name as shown_name shows it).
std::string editor_tab_title(std::string_view base, const std::optional<std::string>& path);

}  // namespace ostrel::studio

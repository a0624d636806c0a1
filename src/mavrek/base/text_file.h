// Reading and writing whole text files, with failures worded the way
// Python's open() words them.
//
//     std::string model = mavrek::read_text_file("m.mod");   // LF line ends
//     mavrek::write_text_file("tmp/out.mod", model);
//     mavrek::write_text_file("gen.mod", text, mavrek::WriteMode::CreateExclusive);
//     mavrek::write_text_file("tmp/gen.mod", text, mavrek::WriteMode::Replace, mavrek::CutFile::Remove);
//     mavrek::replace_file_atomically("settings.json", bytes);
//
// Every failure is a mavrek::FileError whose kind is Python's
// ("FileNotFoundError", "PermissionError", "IsADirectoryError",
// "FileExistsError", "UnicodeDecodeError", "OSError", ...) and whose message
// names the file: "[Errno 2] No such file or directory: 'm.mod'".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavrek/base/errors.h"

namespace mavrek {

// A file that cannot be read or written.
class MAVREK_BASE_API FileError : public Exception {
 public:
  FileError(std::string kind, std::string message);
  ~FileError() override;
  const char* kind() const noexcept override;

 private:
  std::string kind_;
};

// The failure of a system call on `path`, from its errno:
// "[Errno <n>] <reason>: '<path>'" with the kind Python gives that errno.
FileError file_error_from_errno(int err, const std::filesystem::path& path);

// The largest file the readers below accept (256 MB).
inline constexpr std::uintmax_t kMaxInputFileBytes = std::uintmax_t{256} << 20;

// A file's whole content, byte for byte. Only regular files are read: a
// directory is IsADirectoryError, a named pipe, device or socket is refused
// at once ("OSError: not a regular file (a named pipe): 'path'") and a file
// larger than `max_bytes` is refused before it is read ("OSError: file too
// large (the limit is 256 MB): 'path'").
std::string read_utf8_file(const std::string& path, std::uintmax_t max_bytes = kMaxInputFileBytes);

// A file's whole content as strict UTF-8 text, with CR LF and lone CR read as
// LF. A byte-order mark is kept as text (U+FEFF), as Python keeps it.
std::string read_text_file(const std::filesystem::path& path, std::uintmax_t max_bytes = kMaxInputFileBytes);
// The same for `bytes` already read from `path` (named in the failure).
std::string text_from_bytes(std::string bytes, const std::filesystem::path& path);

// Line ends CR LF and lone CR turned into LF.
std::string normalize_line_ends(std::string_view text);

enum class WriteMode {
  Replace,          // create the file or truncate it (follows a symbolic link)
  CreateExclusive,  // create a new file; fails when anything is at the path,
                    // a symbolic link included (O_CREAT|O_EXCL|O_NOFOLLOW)
  CreatePrivate,    // as CreateExclusive, readable and writable by the owner
                    // only (0600)
};

// Writes all of `bytes` to the open descriptor `fd`, going on after a
// partial write or an interrupted one. Throws FileError naming `path`.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// What a write that fails part way (a full disk, a file-size limit) does
// with the file it opened.
enum class CutFile {
  Keep,    // leaves it as the failure found it
  Remove,  // removes it, so that no one later takes a cut file for a whole
           // one; only while the path still names the file the write opened
           // (one another program put there meanwhile, or a symbolic link,
           // stays)
};

// Writes `text` unchanged (no line-end translation).
void write_text_file(const std::filesystem::path& path, std::string_view text, WriteMode mode = WriteMode::Replace,
                     CutFile cut = CutFile::Keep);

// Replaces `path` in one step: writes a fresh temporary sibling `path`.tmp
// (an old one is removed first; the new one is created exclusively without
// following a symbolic link), syncs it to disk and renames it over `path`.
// A reader sees the old or the new content, never a mix. On failure the
// temporary file is removed and `path` is left as it was.
void replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file at `path` with `bytes`, by these rules:
// - a symbolic link is resolved first: its target is written, the link stays;
// - what is there but no regular file is refused, named (a folder is
//   IsADirectoryError; "OSError: not a regular file (a named pipe): 'path'"),
//   and so is a file this user may not write or that is marked read-only for
//   everyone ("PermissionError: 'path' is read-only");
// - a file with more than one hard link, one whose owner or group this user
//   could not give a new file, or one in a folder that takes no new file is
//   written where it is. A whole copy of the old text is kept first as
//   `<name>.old-<pid>` beside it (in the working folder's tmp/ when its folder
//   takes no new file), synced to disk before the first old byte changes and
//   removed once the new text is synced, so a crash or a kill leaves the old
//   or the new text whole, in the file or in that copy. The copy is written
//   and synced under a hidden name, `.<name>.old-<pid>.partial`, and only
//   then given its own (`<name>.old-<pid>-<n>` when that is taken; nothing
//   is replaced) and its folder synced: a file named so is always a whole
//   copy. Where that folder cannot be synced there is no copy. The new size is
//   reserved before the file is touched, so a full disk refuses the save
//   while the old text is still whole; a failure after the first byte is
//   written says "(the file may be damaged)" and names the copy, which stays.
//   Where no copy can be made the file is still written in place, and the
//   sentence returned says so;
// - otherwise (and for a new file) a fresh, uniquely named sibling
//   ".<name>.saving-<pid>-<random>" is created exclusively, written in full, synced, given
//   the old file's owner, group and permission bits (a new file: 0666 less
//   the umask) and renamed over the file, so a failure or a kill at any point
//   leaves the old file whole; on failure the sibling is removed.
// Each save first removes what earlier saves of the same file, cut off by a
// crash or a kill, left and no one will finish: the partial copies and the
// siblings of writers that no longer run (beside the file, and in tmp/ when
// the copy would go there). A whole copy is never removed that way (see
// cut_off_save_copies). All these names come from save_file_name, so they
// fit the folder's name limit however long the file's own name is.
// Every failure is a FileError naming `path`. Gives "" or, after a write in
// place with no copy of the old text, a sentence for the user saying so.
// `last_look`, when given, is called as late as the write allows: just
// before the sibling is renamed over the file, or just before the first
// byte is written in place. Whatever it throws ends the write with the file
// as it was (no sibling or copy left behind) and is passed on.
std::string replace_file_in_full(const std::filesystem::path& path, std::string_view bytes,
                                 const std::function<void()>& last_look = {});

// The whole copies of the old text of `path` (a link's target) that saves
// cut off by a crash or a kill left, beside it and, when its folder takes no
// new file, in the working folder's tmp/ (where a save of it puts the copy
// then; another file of the same name may have left one there otherwise):
// those whose writer no longer runs, newest first. One of them may hold the
// only whole text there is, so none is removed but by the user.
std::vector<std::filesystem::path> cut_off_save_copies(const std::filesystem::path& path);

// True when no process with id `pid` runs on this host, so the files it was
// writing will never be finished. A process of another user counts as
// running; a reused id makes a writer look alive for longer.
bool writer_has_ended(long pid);

// `path`.tmp, the temporary sibling replace_file_atomically uses (named by
// save_file_name).
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// The files the saves above make beside a file (or in tmp/), each named
// after the file's own name:
//   Temporary     <name>.tmp                         replace_file_atomically's
//   Sibling       .<name>.saving-<pid>-<random>      the new text before its rename
//   WholeCopy     <name>.old-<pid>[-<n>]             a whole copy of the old text
//   PartialCopy   .<name>.old-<pid>[-<n>].partial    that copy while it is written
enum class SaveFileKind { Temporary, Sibling, WholeCopy, PartialCopy };

struct SaveFileName {
  SaveFileKind kind = SaveFileKind::Temporary;
  long pid = 0;        // the writer's process id (not in a Temporary name)
  int number = 1;      // a copy's: "-<n>" is added from 2 on
  std::string random;  // a Sibling's six letters or digits ("XXXXXX" in mkstemp's pattern)
  bool operator==(const SaveFileName&) const = default;
};

// The name `what` has for the file named `name`, in a folder that takes
// names of at most `name_max` bytes. A name that fits is the one above; one
// that would not has <name> cut to leave room for every kind's ending (on a
// UTF-8 character boundary) and "~" and eight hex digits of a hash of the
// whole of `name` after it, so two long names that share their start keep
// names of their own:
//     save_file_name("m.mod", {SaveFileKind::WholeCopy, 1234, 2, ""}, 255)   // "m.mod.old-1234-2"
std::string save_file_name(std::string_view name, const SaveFileName& what, std::size_t name_max);

// What the folder entry `entry` is when it is a name save_file_name gives
// the file `name` for a writer (a Sibling, WholeCopy or PartialCopy): the
// one whose name is `entry`, so a name made is always a name found.
std::optional<SaveFileName> parse_save_file_name(std::string_view entry, std::string_view name, std::size_t name_max);

// The longest name, in bytes, a file in `folder` may have: the folder's own
// limit, NAME_MAX when it gives none.
std::size_t folder_name_max(const std::filesystem::path& folder);

// A 64-bit FNV-1a hash of `bytes`, the same in every run and build.
std::uint64_t fnv1a_hash(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` bytes that ends on a
// UTF-8 character boundary.
std::string_view utf8_start(std::string_view text, std::size_t max_bytes);

// How a name too long for its folder is cut: the utf8_start of `name` of at
// most `start_max` bytes, then "~" and eight hex digits of a hash of the
// whole of `name`, so two long names that share their start keep names of
// their own. Adds kNameMarkBytes to the start:
//     marked_name_start("knapsack_long.mod", 8)   // "knapsack~" and 8 hex digits
std::string marked_name_start(std::string_view name, std::size_t start_max);
inline constexpr std::size_t kNameMarkBytes = 9;

// Removes a file the way Python's os.remove does: a directory is refused
// (std::filesystem::remove would delete an empty one). Throws FileError.
void remove_file(const std::filesystem::path& path);

}  // namespace mavrek

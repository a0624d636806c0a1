// The rules of the File commands that need no window: the text a save
// writes, the exported script and its proposed file name, and the texts a
// failure is reported with.
//
//   replace_file_in_full(path, text_to_save(app.text_get(editor, "1.0", "end")));
//   std::string script = drop_last_line(compile_export_script(model, data, solver.get()));
//   dialog.initial_file = export_default_name(model_file, solver.get());
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

// The text Save, Save As and a run write from an editor's whole text (read
// from "1.0" to "end", so with the one line feed the text widget keeps after
// its last line): that line feed dropped, everything else (trailing blank
// lines and spaces included) kept.
std::string text_to_save(std::string_view whole_text);

// The data an export hands the compiler: none when the text holds nothing
// but white space (Unicode blanks, as Python's str.strip), else the text.
std::optional<std::string> export_data_argument(const std::string& data_code);

// `generated_code` unchanged, or mavrek::ValueError "Compiler returned no
// generated code." when it is empty.
std::string checked_generated_code(std::string generated_code);

// The core compiler's script for `solver` ("gurobi" or "scipy") from the
// two editor texts (trailing line feeds already removed); throws the
// compiler's own errors with their kinds, and ValueError for an empty script.
std::string compile_export_script(std::string_view model_code, std::string_view data_code, std::string_view solver);

// The script without its last line: trailing line feeds removed, then every
// line but the last joined by single line feeds (a carriage return stays part
// of its line); a one-line script gives an empty text. No final line feed.
std::string drop_last_line(std::string_view script);

// The file name an export proposes: "<stem>_<suffix>.py" from the model
// file's last path component without its last extension (leading dots start
// no extension: ".hidden" stays whole), else "model_<suffix>.py"; the suffix
// is "gurobi" for exactly "gurobi", "scipy" otherwise.
std::string export_default_name(const std::optional<std::string>& model_file, std::string_view solver_choice);

// The status bar's sentence when a command stops before writing `path`
// because of another program (`why`: "was changed by another program"),
// having written the files named in `written` (last path components, in
// order) already: "Nothing was written: 'd.dat' was changed by another
// program." when it wrote nothing, else "'m.mod' was written; 'd.dat' was
// not: it was changed by another program."
std::string not_written_text(const std::vector<std::string>& written, const std::string& path, std::string_view why);

// True when `a` and `b` name one file: the same file when both exist (links
// and spellings such as "./x" and "x" followed), else the same path as the
// kernel would resolve each: every symbolic link on the way followed, a
// dangling one naming a missing file too, ".." taken after the link before
// it. Paths whose links loop name no file but themselves.
bool same_file(const std::string& a, const std::string& b);

// "<Kind>: <message>", the kind as the core names it (mavrek::error_kind);
// the ": " stays for an empty message.
std::string failure_detail(const std::exception_ptr& failure);

// The trace an export's transcript shows after a failure of `where`:
// "Traceback (most recent call last):\n  in <where>\n<Kind>: <message>".
std::string failure_trace(const std::exception_ptr& failure, std::string_view where);

}  // namespace ostrel::studio

// Texts of the editors' syntax check and of the caret/syntax read-out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::studio {

// Python's str.splitlines(): the lines of a UTF-8 text without their breaks.
// A line ends at LF, CR, CR LF (one break), VT, FF, U+001C-001E, U+0085,
// U+2028 or U+2029, taken as code points (the byte 0x85 inside "\u00c5" is
// no break). A final break starts no empty line; "" gives no lines.
std::vector<std::string> split_lines(std::string_view text);

// First line of an error message (split_lines); "Unknown syntax error" for
// an empty message.
std::string first_message_line(std::string_view message);

// "<prefix><N>: <first line>", prefix "Lexer Error on line " or
// "Parser Error on line "; N defaults to 1.
std::string syntax_error_message(std::string_view prefix, std::optional<long long> lineno, std::string_view message);

// Trims the message and cuts it at " Hint:" (tried first) or "\nHint:".
std::optional<std::string> strip_hint(const std::optional<std::string>& message);

// Unicode-aware trim (the blanks Python's str.strip removes).
std::string strip_unicode_blanks(std::string_view s);
// The same blanks removed from the end only (Python's str.rstrip()).
std::string rstrip_unicode_blanks(std::string_view s);

// The syntax segment's text for one editor: the caret line, the lines under
// the "ERROR" tag (in tag order) and the editor's stored message.
std::string syntax_readout(long long caret_line, const std::vector<long long>& error_lines,
                           const std::optional<std::string>& stored_error);

// Lines covered by flat "ERROR" tag ranges (start/end index texts).
std::vector<long long> error_lines_from_ranges(const std::vector<std::string>& ranges);

// "Ln L, Col C" from an insert index "L.C" (1.0 when it has no point).
std::string caret_readout(std::string_view insert_index, long long* line_out = nullptr);

}  // namespace ostrel::studio

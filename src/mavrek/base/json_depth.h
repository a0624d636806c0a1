// How deeply a JSON text nests, measured without parsing it, and the limit
// every JSON document the program reads from outside (settings, session
// file, provider replies) is held to before it is parsed. Parsers and the
// walks over their trees recurse once per level: a document nested a
// hundred thousand deep would exhaust the stack.
//
//     if (json_nests_deeper_than(text, MAX_JSON_DEPTH)) throw JSONDecodeError("...");
#pragma once

#include <cstddef>
#include <string_view>

namespace mavrek {

// Enough for every document the program writes or expects to read.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
std::size_t json_nesting_depth(std::string_view text);
// True once the nesting passes `limit`; stops reading there.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace mavrek

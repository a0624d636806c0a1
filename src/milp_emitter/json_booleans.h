// The rewrite of JSON truth values into Python's in a generated script.
#pragma once

#include <string>

namespace milp_emitter {

// Rewrites every free lower-case true/false (neither neighbour a word
// character, quote or backslash) into True/False; the last step of
// generate_code, on which JSON-form data literals rely.
std::string rewrite_json_booleans(std::string text);

}  // namespace milp_emitter

// Base64 encoding (standard alphabet, '=' padding), used wherever binary data
// has to travel as text: embedded images handed to Tk, attachments sent to a
// language model.
#pragma once

#include <string>
#include <string_view>

namespace mavrek {

std::string base64_encode(std::string_view bytes);

}  // namespace mavrek

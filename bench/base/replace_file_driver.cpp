// Saves `size` bytes, each `byte`, over `path` as the window saves an editor
// file (replace_file_in_full) and prints the sentence the save gives, if any.
//   replace_file_driver PATH SIZE BYTE
#include <cstdlib>
#include <iostream>
#include <string>

#include "mavrek/base/text_file.h"

int main(int argc, char** argv) {
  if (argc != 4 || argv[3][0] == '\0') {
    std::cerr << "usage: replace_file_driver PATH SIZE BYTE\n";
    return 2;
  }
  const std::string text(std::strtoull(argv[2], nullptr, 10), argv[3][0]);
  try {
    const std::string notice = mavrek::replace_file_in_full(argv[1], text);
    if (!notice.empty()) std::cout << notice << "\n";
  } catch (const mavrek::FileError& e) {
    std::cerr << e.kind() << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

#pragma once

// A name as the program's lines show it.

#include <string>

// A picture's name as the program's lines show it: "standard input" for
// "-", else the path, in shell quotes when it holds anything a shell or a
// terminal would take for more than letters.
std::string shownName(const std::string& path);

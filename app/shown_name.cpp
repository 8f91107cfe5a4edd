#include "shown_name.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

std::string shownName(const std::string& path)
{
    if (path == "-")
        return "standard input";
    // As coreutils quote names (ls --quoting-style=shell-escape): as they are
    // when nothing in them means anything to a shell, else in quotes, with
    // control bytes as $'\n' outside them. Bytes from 0x80 up are letters of
    // the name's own encoding.
    auto plain = [](unsigned char c, std::size_t at) {
        return std::isalnum(c) || std::strchr("%+,-./:@]_{}", c) != nullptr || c >= 0x80 ||
               ((c == '#' || c == '~') && at > 0);
    };
    bool allPlain = !path.empty();
    bool control = false;
    bool doubleQuotable = true; // nothing that means something inside "..."
    for (std::size_t at = 0; at < path.size(); ++at)
    {
        const unsigned char c = static_cast<unsigned char>(path[at]);
        allPlain = allPlain && c != 0 && plain(c, at);
        control = control || c < 0x20 || c == 0x7f;
        doubleQuotable = doubleQuotable && std::strchr("$`\\\"!", c) == nullptr;
    }
    if (allPlain)
        return path;
    if (!control && doubleQuotable && path.find('\'') != std::string::npos)
        return "\"" + path + "\"";
    std::string quoted = "'";
    for (const char c : path)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\'')
            quoted += "'\\''";
        else if (byte < 0x20 || byte == 0x7f)
        {
            static const char kLetters[] = "abtnvfr"; // \a (7) to \r (13)
            char escaped[8];
            if (byte >= 7 && byte <= 13)
                std::snprintf(escaped, sizeof escaped, "\\%c", kLetters[byte - 7]);
            else
                std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            quoted += "'$'";
            quoted += escaped;
            quoted += "''";
        }
        else
            quoted += c;
    }
    quoted += "'";
    // A quote opened and closed at once at the end says nothing.
    if (quoted.size() > 2 && quoted.compare(quoted.size() - 2, 2, "''") == 0)
        quoted.erase(quoted.size() - 2);
    return quoted;
}

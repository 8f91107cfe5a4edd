#pragma once

// The program's texts that differ by platform: UTF-8, which Linux consoles and
// Qt expect, or on Windows the Shift-JIS bytes of code page 932, which files
// and pipes get as they are, a console through the wide-character API, and
// OpenCV's window names (the titles are set again as UTF-16).

#ifdef _WIN32
constexpr char kGreyWindow[] = "\x93\xfc\x97\xcd" "1";   // "入力1"
constexpr char kColourWindow[] = "\x93\xfc\x97\xcd" "2"; // "入力2"
// Windows programs take /? for help as well.
constexpr char kWindowsHelp[] = "/?";
#else
constexpr char kGreyWindow[] = "入力1";
constexpr char kColourWindow[] = "入力2";
constexpr char kWindowsHelp[] = "";
#endif

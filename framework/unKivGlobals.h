#pragma once

// What every unit of the family shares: the texts and bit codes of
// the message enumerations, the command-line switch table, further enumeration
// texts, and small system operations (folders, host name, file copy, version
// block, command line). Texts are UTF-8, the program's internal text form; other
// units convert them to Windows-1251 at file boundaries.

#include "unKivEnums.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Message categories (index = TMessageCategory value) ---------------------------

inline constexpr std::array<std::string_view, 10> CategoryNamesRu = {
    "все",  "сеть",         "настройки", "общее",   "база данных",
    "ключ", "оборудование", "алгоритм",  "система", "пользователь",
};

// Padded with blanks to 9 characters.
inline constexpr std::array<std::string_view, 10> CategoryNamesEn = {
    "none     ", "network  ", "setup    ", "general  ", "database ",
    "key      ", "equipment", "algorithm", "system   ", "user     ",
};

// The form the text log file and the log tree view print.
inline constexpr std::array<std::string_view, 10> CategoryAbbreviations = {
    "Non", "Net", "Set", "Gen", "DB", "Key", "Equ", "Alg", "Sys", "Usr",
};

inline constexpr std::array<int, 10> CategoryCodes = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};

// Message types (index = TMessageType value) -------------------------------------

inline constexpr std::array<std::string_view, 4> TypeNamesRu = {
    "неизвестно",
    "ошибка",
    "предупреждение",
    "сообщение",
};

// Seven characters with a leading blank.
inline constexpr std::array<std::string_view, 4> TypeNamesEn = {
    " none  ",
    " error ",
    " warn  ",
    " info  ",
};

inline constexpr std::array<std::string_view, 4> TypeAbbreviations = {"N", "E", "W", "I"};

inline constexpr std::array<int, 4> TypeCodes = {0, 1, 2, 4};

// Codes of the log node kind; no texts.
inline constexpr std::array<int, 6> NodeKindCodes = {0, 16, 32, 1, 2, 4};

// Command-line switches of the family --------------------------------------------

inline constexpr std::array<std::string_view, 10> SwitchNames = {
    "TEST",      "DEBUG", "SILENT", "CONSOLE",  "INSTALL",
    "UNINSTALL", "START", "STOP",   "NOSPLASH", "TEACH",
};

// Further enumeration texts (nothing in this program reads them) -------------------

inline constexpr std::array<std::string_view, 4> PositionNames = {
    "левый ближний",
    "левый дальний",
    "правый дальний",
    "правый ближний",
};

inline constexpr std::array<std::string_view, 4> PositionAbbreviations = {"LB", "LD", "PD", "PB"};

inline constexpr std::array<std::string_view, 9> OSVersionNames = {
    "неизвестно",  "Windows 95",   "Windows 98", "Windows ME",   "Windows NT3",
    "Windows NT4", "Windows 2000", "Windows XP", "Windows 2003",
};

// Index 0 means unknown.
inline constexpr std::array<std::string_view, 13> MonthNamesRu = {
    "неизвестен", "январь", "февраль",  "март",    "апрель", "май",     "июнь",
    "июль",       "август", "сентябрь", "октябрь", "ноябрь", "декабрь",
};

inline constexpr std::array<std::string_view, 13> MonthNamesEn = {
    "none", "January", "February",  "March",   "April",    "May",      "June",
    "July", "August",  "September", "October", "November", "December",
};

// Index 0 means unknown, index 1 is Sunday.
inline constexpr std::array<std::string_view, 8> DayNamesRu = {
    "неизвестно", "воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота",
};

inline constexpr std::array<std::string_view, 8> DayNamesEn = {
    "none", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};

// Unknown, information, configuring, working.
inline constexpr std::array<std::string_view, 4> ProgramStateNames = {
    "Неизвестно",
    "Информация",
    "Конфигурирования",
    "Рабочий",
};

// Version texts of a program file ---------------------------------------------------

struct TFileVersionInfo {
    std::string ProductName;
    std::string ProductVersion;
    std::string OriginalFilename;
    std::string InternalName;
    std::string FileVersion;
    std::string LegalCopyright;
    std::string CompanyName;
    std::string FileDescription;

    friend bool operator==(const TFileVersionInfo&, const TFileVersionInfo&) = default;
};

// The ELF section that holds the version block (cmake/ZemVersion.cmake).
inline constexpr std::string_view VersionSectionName = ".zem_version";

// Code tables ------------------------------------------------------------------------

// The first category / type whose code equals `code`; mcNone / mtNone when none does.
TMessageCategory CategoryFromCode(int code);
TMessageType TypeFromCode(int code);
// Plain index into the code tables; a value outside the enumeration gives 0.
int CategoryCode(TMessageCategory category);
int TypeCode(TMessageType type);

// System operations --------------------------------------------------------------------

// True when the path names an existing folder (symbolic links followed).
bool FolderExists(const std::string& path);
// Creates every missing folder of the path, outermost first ("/" is the delimiter);
// a relative path is taken from the current folder, however short ("ab").
// An empty path (the current folder), the root "/" and an existing folder answer
// true. False when a folder cannot be created, with errno telling why; never raises.
bool ForceFolders(const std::string& path);
// The host name, or "localhost".
std::string GetHostNameText();
// Copies all bytes of `source` into a newly created (or truncated) `target`. Never
// raises; answers whether the whole copy succeeded (a failed copy may leave the
// target empty or incomplete; a failure to open the source leaves the target alone).
bool CopyFileContents(const std::string& source, const std::string& target);
// Reads the version block of the ELF64 file at `path`. Anything it cannot read
// (no file, not ELF64, truncated, no version section) leaves the fields empty.
TFileVersionInfo ReadVersionInfo(const std::string& path);

// Command line ---------------------------------------------------------------------------

// Called by the program entry; keeps a copy of the arguments.
void SetCommandLine(int argc, char** argv);
// The parameters after the program name. Before SetCommandLine has been called they
// are read from /proc/self/cmdline.
std::vector<std::string> CommandLineParams();
// True when one parameter is "-" or "/" followed by `name`, ASCII letter case ignored.
bool FindCmdLineSwitch(std::string_view name);
// The running executable (/proc/self/exe), or "" when it cannot be read.
std::string ExePath();

// Pseudo-random numbers ---------------------------------------------------------------

// The process-wide pseudo-random generator of the run-time library. The seed is
// 0 when the process starts and is never taken from the clock, so every run
// draws the same sequence. Used from the user-interface thread only.
std::uint32_t& RandSeed();
// Advances the seed (seed * 134775813 + 1, modulo 2^32) and answers
// floor(seed * range / 2^32), a value in 0..range-1; 0 for a range of 0 or less.
int Random(int range);

} // namespace kiv

#pragma once

// Message enumerations shared by every object of the family. Inside an object a
// message carries these values; across an interface it carries their bit codes
// (see unKivGlobals for the code tables and texts).

#include <cstdint>

enum TMessageCategory : std::uint8_t {
    mcNone = 0,
    mcNetwork = 1,
    mcSetup = 2,
    mcGeneral = 3,
    mcDatabase = 4,
    mcKey = 5,
    mcEquipment = 6,
    mcAlgorithm = 7,
    mcSystem = 8,
    mcUser = 9,
};

enum TMessageType : std::uint8_t {
    mtNone = 0,
    mtError = 1,
    mtWarning = 2,
    mtInfo = 3,
};

inline constexpr int MessageCategoryCount = 10;
inline constexpr int MessageTypeCount = 4;

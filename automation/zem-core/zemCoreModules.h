#pragma once

// The running modules zem-core lists, without the bus: each known by the bus
// name of the connection that registered it and its object path, in
// registration order, within bounds that keep one client from making the
// core grow without end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zem::core {

// Beyond these, AddModule fails.
inline constexpr int MaxModulesPerConnection = 64;
inline constexpr std::size_t MaxModules = 4096;
inline constexpr std::size_t MaxPathBytes = 255;

struct TModuleEntry {
    std::string Owner; // the unique bus name of the registering connection
    std::string Path;
    friend bool operator==(const TModuleEntry&, const TModuleEntry&) = default;
};

class TModuleRegistry {
public:
    // Adds the module; false when it is listed already. Raises kiv::EKivError
    // for a path longer than MaxPathBytes, and when its owner or the core
    // lists as many as it keeps.
    bool Add(const TModuleEntry& module);
    // False when it was not listed.
    bool Remove(const TModuleEntry& module);
    // Removes every module of a connection that left; answers them in order.
    std::vector<TModuleEntry> DropOwner(const std::string& owner);

    std::size_t Count() const { return modules_.size(); }
    // Raises kiv::EKivError for an index outside the list.
    const TModuleEntry& At(std::int32_t index) const;

private:
    std::vector<TModuleEntry> modules_;
};

} // namespace zem::core

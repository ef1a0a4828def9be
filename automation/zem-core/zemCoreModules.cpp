/*
 * Keeps the list of running modules as a vector in registration order. Add checks the path length,
 * turns away an exact duplicate and enforces the per-owner and overall bounds before appending.
 * Remove and DropOwner erase entries, and DropOwner answers what it erased. At reads by a signed
 * index and checks it first.
 */
#include "zemCoreModules.h"

#include "unKivTypes.h"

#include <algorithm>

namespace zem::core {

bool TModuleRegistry::Add(const TModuleEntry& module) {
    // The bus lets only valid object paths through, of any length.
    if (module.Path.size() > MaxPathBytes)
        throw kiv::EKivError("The object path is longer than " + std::to_string(MaxPathBytes) +
                             " bytes");
    // Equality is the defaulted one, on owner and path together, so the same path under another
    // owner is a separate entry.
    if (std::find(modules_.begin(), modules_.end(), module) != modules_.end())
        return false;
    const auto ofOwner =
        std::count_if(modules_.begin(), modules_.end(),
                      [&](const TModuleEntry& m) { return m.Owner == module.Owner; });
    // The duplicate check runs first, so re-adding a listed module answers false even when its
    // owner is at the bound.
    if (ofOwner >= MaxModulesPerConnection || modules_.size() >= MaxModules)
        throw kiv::EKivError("Too many modules");
    modules_.push_back(module);
    return true;
}

bool TModuleRegistry::Remove(const TModuleEntry& module) {
    const auto found = std::find(modules_.begin(), modules_.end(), module);
    if (found == modules_.end())
        return false;
    modules_.erase(found);
    return true;
}

std::vector<TModuleEntry> TModuleRegistry::DropOwner(const std::string& owner) {
    std::vector<TModuleEntry> dropped;
    for (auto it = modules_.begin(); it != modules_.end();) {
        if (it->Owner != owner) {
            ++it;
            continue;
        }
        dropped.push_back(*it);
        it = modules_.erase(it);
    }
    return dropped;
}

const TModuleEntry& TModuleRegistry::At(std::int32_t index) const {
    // The index is checked at both ends before the cast: index 3 with count 3 raises.
    if (index < 0 || static_cast<std::size_t>(index) >= modules_.size())
        throw kiv::EKivError("No module at index " + std::to_string(index) + " (count " +
                             std::to_string(modules_.size()) + ")");
    return modules_[static_cast<std::size_t>(index)];
}

} // namespace zem::core

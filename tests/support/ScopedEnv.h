#pragma once

// An environment variable set (or removed) for one scope, as a test points the
// program at its own home folder or away from the user's session bus.

#include <optional>
#include <string>

namespace zemtest {

class TScopedEnv {
public:
    // Sets the variable to value, or removes it when value is empty (nullopt).
    TScopedEnv(std::string name, std::optional<std::string> value);
    // Puts back what was there before, or removes the variable again.
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace zemtest

/*
 * Sets or removes one environment variable for an object's lifetime, keeping any earlier value so
 * that the destructor can restore it.
 */
#include "ScopedEnv.h"

#include <cstdlib>
#include <utility>

namespace zemtest {

TScopedEnv::TScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // An unset variable leaves old_ empty, so the destructor removes the variable instead of
    // restoring it.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

TScopedEnv::~TScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace zemtest

#pragma once

// The family's tasks service, another automation server outside this program.
// Only its interface is declared: the tasks page keeps a place for it, and
// nothing in this program calls its operations (tasks go to the core client's
// message queue instead).

#include "zemObject.h"

class IZemTasks : public virtual IZemModule {
public:
    static constexpr kiv::Guid IID = {
        0x36B0BE4A, 0x1A5F, 0x4AA6, {0xA2, 0xF0, 0x11, 0x72, 0x0B, 0x3E, 0x26, 0x3C}};

protected:
    ~IZemTasks() = default;
};

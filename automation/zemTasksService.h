#pragma once

// The family's tasks service, another automation server outside this program
// (zem-tasks). It keeps the tasks that workbenches hand to the core: an agent
// takes the oldest waiting task, works on it and finishes it with a result.
// Its description is part of the core's type library (zemCoreService.h).
//
// Usual order: Add (the core, for each <task> message), Take then Finish (an
// agent), GetCount and GetItems (whoever shows the list, again after each
// Changed signal), Remove.
//
// A refusal fails the operation with a message "<error name>: <text>", the
// error names below; over the bus that name is the error reply's name.

#include "zemObject.h"

#include <cstdint>
#include <string>

namespace zem {

// The connection that makes a call, by its unique bus name. Over the bus the
// transport fills it in from the message (it is no bus argument), so a proxy
// ignores what it is given.
struct TBusCaller {
    std::string Name;
};

namespace tasks {

inline constexpr std::size_t MaxTextBytes = 65536;
inline constexpr std::int64_t MaxWaiting = 100000;
inline constexpr std::int32_t MaxItemsPerCall = 1000;
inline constexpr std::size_t MaxAgentNameLength = 64;
inline constexpr int DefaultLeaseSeconds = 60;

inline constexpr const char* ErrorTextTooLong = "org.zem.Tasks.Error.TextTooLong";
inline constexpr const char* ErrorTooManyWaiting = "org.zem.Tasks.Error.TooManyWaiting";
inline constexpr const char* ErrorBadAgentName = "org.zem.Tasks.Error.BadAgentName";
inline constexpr const char* ErrorNotTakenByCaller = "org.zem.Tasks.Error.NotTakenByCaller";
inline constexpr const char* ErrorNoSuchTask = "org.zem.Tasks.Error.NoSuchTask";
// A text with characters the XML answers cannot carry (control characters).
inline constexpr const char* ErrorBadText = "org.zem.Tasks.Error.BadText";
// The store could not be read or written (a full disk, a damaged file); the
// operation kept nothing.
inline constexpr const char* ErrorStorage = "org.zem.Tasks.Error.Storage";
// The store failed while committing, after the change may have reached the
// disk: the change may be kept or not, and asking again may do it twice.
inline constexpr const char* ErrorOutcomeUnknown = "org.zem.Tasks.Error.OutcomeUnknown";

} // namespace tasks
} // namespace zem

class IZemTasks : public virtual IZemModule {
public:
    static constexpr kiv::Guid IID = {
        0x36B0BE4A, 0x1A5F, 0x4AA6, {0xA2, 0xF0, 0x11, 0x72, 0x0B, 0x3E, 0x26, 0x3C}};

    // Adds a waiting task and answers its id; ids are never used again. Fails
    // for a text over MaxTextBytes or with MaxWaiting tasks waiting.
    virtual kiv::Result<std::int32_t> Add(const std::string& text) = 0;
    // Every task kept, whatever its state.
    virtual kiv::Result<std::int32_t> GetCount() = 0;
    // The tasks at indexes [from, from + count) in id order, as
    // <tasks total="N"><task id state agent added taken ended><text/><result/>
    // </task>...</tasks>; count is capped at MaxItemsPerCall, a range past the
    // end gives fewer (or no) tasks, a negative one fails.
    virtual kiv::Result<std::string> GetItems(std::int32_t from, std::int32_t count) = 0;
    // Takes the oldest waiting task for the named agent, for the caller, with a
    // lease; answers it as one <task> element, or "" when none waits.
    virtual kiv::Result<std::string> Take(const zem::TBusCaller& caller,
                                          const std::string& agent) = 0;
    // Ends a taken task as done or failed with the result text; only the caller
    // that took it, and only while it is taken.
    virtual kiv::Status Finish(const zem::TBusCaller& caller, std::int32_t id, bool succeeded,
                               const std::string& result) = 0;
    // Removes a task in any state; false when there is none with that id.
    virtual kiv::Result<bool> Remove(std::int32_t id) = 0;

protected:
    ~IZemTasks() = default;
};

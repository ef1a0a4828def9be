#pragma once

// The one reader of the tasks service's answers (zemTaskXml.h writes them):
// the <tasks> list of GetItems and the <task> of Take, every field as
// written, so that a reader that only shows them (the workbench's Tasks page)
// keeps a state or a time it does not know as text. Needs no store and no
// SQLite; zemTaskXml turns what it reads into the store's tasks.

#include <cstdint>
#include <string>
#include <vector>

namespace zem::tasks {

// One task as the XML carries it.
struct TTaskEntry {
    std::int32_t Id = 0;
    std::string State; // "waiting", "taken", "done", "failed", or one added later
    std::string Agent;
    std::string Added; // as IsoTime writes them; "" when not set
    std::string Taken;
    std::string Ended;
    std::string Text;
    std::string Result;
    friend bool operator==(const TTaskEntry&, const TTaskEntry&) = default;
};

struct TTaskList {
    std::int32_t Total = 0; // every task the service keeps, not only these
    std::vector<TTaskEntry> Tasks;
};

// Reads a <tasks> answer. Raises kiv::EKivError for text that is not such a
// list: not XML, another root, a total or an id that is not a number.
TTaskList ReadTaskList(const std::string& xml);
// Reads a <task> answer; raises kiv::EKivError as ReadTaskList does.
TTaskEntry ReadTaskEntry(const std::string& xml);

} // namespace zem::tasks

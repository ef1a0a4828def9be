#pragma once

// The tasks service's answers as XML text, written and read with libxml2 so
// that any text is escaped:
//
//     <tasks total="N"><task id="7" state="taken" agent="a" added="..." taken="..."
//     ended=""><text>...</text><result>...</result></task>...</tasks>
//
// Times are ISO 8601 in UTC to the second ("2026-05-01T12:00:00Z"); a time or
// agent that is not set is an empty attribute. Take answers one <task>.

#include "zemTaskStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zem::tasks {

// Milliseconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string IsoTime(std::int64_t milliseconds);

std::string TaskXml(const TTask& task);
std::string TasksXml(std::int32_t total, const std::vector<TTask>& tasks);

// One task as the XML carries it, every field as written: a reader that only
// shows a list keeps a state or a time it does not know as text.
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

// Reads a <tasks> answer as written. Raises kiv::EKivError for text that is
// not such a list: not XML, another root, a total or an id that is not a
// number.
TTaskList ReadTaskList(const std::string& xml);

// What a reader gets back: the fields the XML carries (not the caller or the
// lease), times to the second. Raises kiv::EKivError for text that is not
// such XML, and for a state or time the store does not know.
TTask ReadTaskXml(const std::string& xml);
std::vector<TTask> ReadTasksXml(const std::string& xml, std::int32_t* total = nullptr);

} // namespace zem::tasks

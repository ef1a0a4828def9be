#pragma once

// The tasks service's answers as XML text, written and read with libxml2 so
// that any text is escaped:
//
//     <tasks total="N"><task id="7" state="taken" agent="a" added="..." taken="..."
//     ended=""><text>...</text><result>...</result></task>...</tasks>
//
// Times are ISO 8601 in UTC to the second ("2026-05-01T12:00:00Z"); a time or
// agent that is not set is an empty attribute. Take answers one <task>. The
// text is read by zemTaskReader.h; here it becomes the store's tasks.

#include "zemTaskReader.h"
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

// What a reader gets back: the fields the XML carries (not the caller or the
// lease), times to the second. Raises kiv::EKivError for text that is not
// such XML, and for a state or time the store does not know.
TTask ReadTaskXml(const std::string& xml);
std::vector<TTask> ReadTasksXml(const std::string& xml, std::int32_t* total = nullptr);

} // namespace zem::tasks

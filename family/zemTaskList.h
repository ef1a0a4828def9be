#pragma once

// The tasks service's list as the Tasks page shows it, without a display: the
// <tasks> text of GetItems (read by the tasks service's own reader,
// zemTaskReader.h) as rows, and what each row says.

#include <cstdint>
#include <string>
#include <vector>

enum class TZemTaskState { Waiting, Taken, Done, Failed, Unknown };

struct TZemTaskRow {
    std::int32_t Id = 0;
    TZemTaskState State = TZemTaskState::Unknown;
    std::string StateName; // as the service wrote it
    std::string Agent;     // who took it; empty when nobody did
    std::string Added;     // ISO-8601 UTC times; empty when not set
    std::string Taken;
    std::string Ended;
    std::string Text;
    std::string Result;
    friend bool operator==(const TZemTaskRow&, const TZemTaskRow&) = default;
};

struct TZemTaskPage {
    std::int32_t Total = 0; // all tasks the service keeps
    std::vector<TZemTaskRow> Rows;
};

// Reads one GetItems answer. Raises kiv::EKivError for a text that is not
// such a list (not XML, another root, no total, a task without a number for
// its id); a state the page does not know is kept by its name.
TZemTaskPage ParseTaskPage(const std::string& xml);

// The state column: "waiting", "taken by <agent>", "done", "failed"; an
// unknown state as the service named it.
std::string TaskStateText(const TZemTaskRow& row);
// A time as the page shows it, in local time: "2026-12-17 13:30:05" from the
// service's "2026-12-17T12:30:05Z" (UTC); any other text, the empty one
// included, is shown as it came.
std::string TaskTimeText(const std::string& iso);

/*
 * Turns the tasks reader's list into the rows of the Tasks page and formats two of their columns
 * for display. ParseTaskPage moves each reader entry into a row and keeps the state both as an
 * enum and as the service's own word. TaskStateText and TaskTimeText read a single row or time
 * string and fall back to the raw text whenever they cannot do better.
 */
#include "zemTaskList.h"

#include "zemTaskReader.h"

#include <cstdio>
#include <ctime>

namespace {

// The states the page knows by name; any other is shown as it came.
TZemTaskState StateOf(const std::string& name) {
    // The match is exact and case-sensitive, so "Done" or " done" both become Unknown.
    if (name == "waiting")
        return TZemTaskState::Waiting;
    if (name == "taken")
        return TZemTaskState::Taken;
    if (name == "done")
        return TZemTaskState::Done;
    if (name == "failed")
        return TZemTaskState::Failed;
    return TZemTaskState::Unknown;
}

} // namespace

TZemTaskPage ParseTaskPage(const std::string& xml) {
    zem::tasks::TTaskList list = zem::tasks::ReadTaskList(xml);
    TZemTaskPage page;
    page.Total = list.Total;
    page.Rows.reserve(list.Tasks.size());
    for (zem::tasks::TTaskEntry& task : list.Tasks) {
        TZemTaskRow row;
        row.Id = task.Id;
        row.State = StateOf(task.State);
        // State is converted before the name is moved out, because StateOf needs the string
        // intact.
        row.StateName = std::move(task.State);
        row.Agent = std::move(task.Agent);
        row.Added = std::move(task.Added);
        row.Taken = std::move(task.Taken);
        row.Ended = std::move(task.Ended);
        row.Text = std::move(task.Text);
        row.Result = std::move(task.Result);
        page.Rows.push_back(std::move(row));
    }
    return page;
}

std::string TaskStateText(const TZemTaskRow& row) {
    switch (row.State) {
    case TZemTaskState::Waiting:
        return "waiting";
    case TZemTaskState::Taken:
        return row.Agent.empty() ? "taken" : "taken by " + row.Agent;
    case TZemTaskState::Done:
        return "done";
    case TZemTaskState::Failed:
        return "failed";
    case TZemTaskState::Unknown:
        break;
    }
    return row.StateName;
}

std::string TaskTimeText(const std::string& iso) {
    // "YYYY-MM-DDTHH:MM:SS" in UTC, and whatever follows (fractions, "Z").
    std::tm utc{};
    char separator = 0;
    // Anything shorter than 19 characters, with fewer than seven fields, or with a separator other
    // than 'T' is returned unchanged; a trailing "Z" or fraction is simply never scanned.
    if (iso.size() < 19 ||
        std::sscanf(iso.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &separator, &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 7 ||
        separator != 'T')
        return iso;
    // std::tm counts years from 1900 and months from 0, so a month field of 12 becomes 11 here.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t time = ::timegm(&utc);
    std::tm local{};
    char text[32];
    // A failed conversion at either step also falls back to the input text.
    if (time == -1 || !::localtime_r(&time, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return iso;
    return text;
}

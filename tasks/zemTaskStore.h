#pragma once

// The tasks service's store: one SQLite file that is the service's only state,
// so a restarted service shows the same list. Each operation is one
// transaction in write-ahead logging with full syncs: an add that answered an
// id survives a kill at any moment, and no task is left half-taken.
//
// A task waits, is taken by an agent (for the connection that asked, with a
// lease), and ends done or failed. A taken task whose lease ran out is waiting
// again: leases are checked at each Take and GetItems, and by whoever calls
// ExpireLeases (the service, on a timer). Ids come from AUTOINCREMENT and are
// never used again, also after a remove and a restart.
//
// Refusals raise ETaskError, named with a bus error name of zemTasksService.h
// ("org.zem.Tasks.Error.TextTooLong"); every change is told to OnChanged
// after its commit.

#include "unKivTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zem::tasks {

enum class TTaskState { Waiting, Taken, Done, Failed };

// "waiting", "taken", "done", "failed": the names the store and the XML use.
const char* StateName(TTaskState state);
std::optional<TTaskState> StateFromName(const std::string& name);

// One task as kept. Times are milliseconds since 1970 (UTC), 0 when not set.
struct TTask {
    std::int32_t Id = 0;
    std::string Text;
    TTaskState State = TTaskState::Waiting;
    std::string Agent;  // the name the agent gave, while taken and after
    std::string Caller; // the unique bus name of the connection that took it
    std::int64_t Added = 0;
    std::int64_t Taken = 0;
    std::int64_t Ended = 0;
    std::int64_t LeaseEnd = 0; // while taken
    std::string Result;
    friend bool operator==(const TTask&, const TTask&) = default;
};

// A refusal: what() is its text, Name() its bus error name.
class ETaskError : public kiv::EKivError {
public:
    ETaskError(const char* name, const std::string& text);
    const char* ClassName() const override { return "ETaskError"; }
};

// Where the store lives unless told otherwise: "Tasks/tasks.sqlite" in the
// family's home folder (ZEM_HOME, else the per-user data folder for an
// installed program).
std::string DefaultStorePath();

// Whether an agent name is allowed: 1 to 64 letters, digits, ".", "_", "-".
bool IsAgentName(const std::string& name);

// A lease of a day at most; a timer counts milliseconds in an int.
inline constexpr int MaxLeaseSeconds = 86400;
// The lease a command line names: a whole number of seconds from 1 to
// MaxLeaseSeconds; none for any other text.
std::optional<int> ParseLeaseSeconds(const std::string& text);

class TTaskStore {
public:
    using TClock = std::function<std::int64_t()>; // milliseconds since 1970

    // Opens the file, creating it and its folder on first use. Raises
    // ETaskError (Storage) when it cannot be opened or is of a newer schema.
    explicit TTaskStore(const std::string& path, int leaseSeconds = 60, TClock clock = {});
    ~TTaskStore();
    TTaskStore(const TTaskStore&) = delete;
    TTaskStore& operator=(const TTaskStore&) = delete;

    // A new waiting task; its id.
    std::int32_t Add(const std::string& text);
    std::int32_t Count();
    // The tasks at [from, from + count) in id order (count capped at
    // MaxItemsPerCall), and the number kept in total, read in one transaction.
    std::vector<TTask> Items(std::int32_t from, std::int32_t count, std::int32_t* total = nullptr);
    // The oldest waiting task, now taken by the caller; none when none waits.
    std::optional<TTask> Take(const std::string& caller, const std::string& agent);
    // Ends a task taken by this caller.
    void Finish(const std::string& caller, std::int32_t id, bool succeeded,
                const std::string& result);
    bool Remove(std::int32_t id);
    // Taken tasks whose lease ran out wait again; answers how many.
    int ExpireLeases();
    // When the next lease runs out (ms since 1970), none when nothing is taken.
    std::optional<std::int64_t> NextLeaseEnd();

    const std::string& Path() const { return path_; }
    std::int64_t Now() const;

    // Told the id of each task that changed, after the change is committed.
    std::function<void(std::int32_t id)> OnChanged;

private:
    class TTransaction;
    int ExpireWithin(std::vector<std::int32_t>& changed);
    void Tell(const std::vector<std::int32_t>& changed);

    std::string path_;
    std::int64_t leaseMs_;
    TClock clock_;
    sqlite3* db_ = nullptr; // owned
};

} // namespace zem::tasks

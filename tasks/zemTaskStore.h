#pragma once

// The tasks service's store: one SQLite file that is the service's only state,
// so a restarted service shows the same list. Each change is one write
// transaction in write-ahead logging with full syncs: an add that answered an
// id survives a kill at any moment, and no task is left half-taken.
//
// A task waits, is taken by an agent (for the connection that asked, with a
// lease), and ends done or failed. A taken task whose lease ran out is waiting
// again: leases are given back at each Take and Finish, and by whoever calls
// ExpireLeases (the service, on a timer); Items shows such a task waiting. Ids come from AUTOINCREMENT and are
// never used again, also after a remove and a restart.
//
// Refusals raise ETaskError, named with a bus error name of zemTasksService.h
// ("org.zem.Tasks.Error.TextTooLong"); every change is told to OnChanged after
// its commit. A Storage error means nothing was kept; a failure while
// committing, when the change may already be on the disk (a sync that failed
// after the log's frames were written), is OutcomeUnknown.
//
// A file is taken as the store only when its application id is the store's
// (an earlier version's store, id 0 with the tasks table and schema 1, is
// adopted). A damaged file or another program's database is moved aside,
// with its companion files, to "<file>.bad" (".bad.1", ".bad.2"... when taken)
// and a fresh store is started; Notes() says so. A file that cannot be
// written is served read-only: listing reads without a write transaction.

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

// PRAGMA application_id of a tasks store: "ZEMT".
inline constexpr std::int32_t StoreApplicationId = 0x5A454D54;
// What a damaged or foreign file is renamed to, beside it.
inline constexpr const char* SetAsideSuffix = ".bad";

// A lease of a day at most; a timer counts milliseconds in an int.
inline constexpr int MaxLeaseSeconds = 86400;
// The lease a command line names: a whole number of seconds from 1 to
// MaxLeaseSeconds; none for any other text.
std::optional<int> ParseLeaseSeconds(const std::string& text);

class TTaskStore {
public:
    using TClock = std::function<std::int64_t()>; // milliseconds since 1970

    // Opens the file, creating it and its folder on first use; moves a damaged
    // or foreign file aside first. Raises ETaskError (Storage) when it cannot
    // be opened, is of a newer schema, or cannot be moved aside.
    explicit TTaskStore(const std::string& path, int leaseSeconds = 60, TClock clock = {});
    ~TTaskStore();
    TTaskStore(const TTaskStore&) = delete;
    TTaskStore& operator=(const TTaskStore&) = delete;

    // A new waiting task; its id.
    std::int32_t Add(const std::string& text);
    std::int32_t Count();
    // The tasks at [from, from + count) in id order (count capped at
    // MaxItemsPerCall), and the number kept in total, read in one read
    // transaction: it writes nothing, so a read-only store lists too. A taken
    // task whose lease ran out shows as waiting, as the next write makes it.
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
    // What opening did that its owner should log: a file moved aside, an
    // earlier version's store adopted, a store served read-only.
    const std::vector<std::string>& Notes() const { return notes_; }
    bool ReadOnly() const;
    std::int64_t Now() const;

    // Told the id of each task that changed, after the change is committed.
    std::function<void(std::int32_t id)> OnChanged;

private:
    enum class TFileKind { Empty, Ours, Earlier, Newer, Foreign, Damaged };
    enum class TOpenMode { ReadOnly, ReadWrite, Immutable };
    class TTransaction;
    void OpenFile(TOpenMode mode);
    TFileKind Inspect(std::string& why);
    void SetAside(const std::string& why);
    void Prepare(TFileKind kind, const std::string& why);
    int ExpireWithin(std::vector<std::int32_t>& changed);
    void Tell(const std::vector<std::int32_t>& changed);

    std::string path_;
    std::int64_t leaseMs_;
    TClock clock_;
    sqlite3* db_ = nullptr;  // owned
    bool immutable_ = false; // read as a file nobody changes: its folder cannot be written
    std::vector<std::string> notes_;
};

} // namespace zem::tasks

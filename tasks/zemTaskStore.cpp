#include "zemTaskStore.h"

#include "unCodec1251.h"
#include "unHomeFolder.h"
#include "unKivGlobals.h"
#include "zemTasksService.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zem::tasks {

namespace {

// The schema this build writes; a file of a newer one is left alone.
constexpr int SchemaVersion = 1;
// Another connection on the same file (a second service started by hand)
// holds a write lock for a short transaction at most.
constexpr int BusyTimeoutMs = 5000;

constexpr const char* Schema = R"sql(
CREATE TABLE tasks(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('waiting', 'taken', 'done', 'failed')),
  agent TEXT NOT NULL DEFAULT '',
  caller TEXT NOT NULL DEFAULT '',
  added INTEGER NOT NULL,
  taken INTEGER NOT NULL DEFAULT 0,
  ended INTEGER NOT NULL DEFAULT 0,
  lease_end INTEGER NOT NULL DEFAULT 0,
  result TEXT NOT NULL DEFAULT '');
CREATE INDEX tasks_by_state ON tasks(state, id);
)sql";

constexpr const char* Columns =
    "id, text, state, agent, caller, added, taken, ended, lease_end, result";

[[noreturn]] void Refuse(const char* name, const std::string& text) {
    throw ETaskError(name, text);
}

// A text the XML answers can carry: well-formed UTF-8 of characters XML 1.0
// allows (the bus lets controls and U+FFFE/U+FFFF through).
void CheckText(const std::string& text, const char* what) {
    if (text.size() > MaxTextBytes)
        Refuse(ErrorTextTooLong, std::string("The ") + what + " is " + std::to_string(text.size()) +
                                     " bytes long; at most " + std::to_string(MaxTextBytes) +
                                     " are kept");
    const std::size_t at = kiv::FindNonXmlChar(text);
    if (at == std::string::npos)
        return;
    const kiv::TUtf8Char c = kiv::DecodeUtf8(text, at);
    if (!c.Valid)
        Refuse(ErrorBadText, std::string("The ") + what + " is not well-formed UTF-8");
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c.Code));
    Refuse(ErrorBadText, std::string("The ") + what + " holds the character " + code +
                             ", which XML cannot carry");
}

class TStatement {
public:
    TStatement(sqlite3* db, const char* sql, const std::string& path) : db_(db), path_(path) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TStatement() { sqlite3_finalize(statement_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int index, std::int64_t value) {
        Check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    TStatement& Bind(int index, const std::string& text) {
        Check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is there.
    bool Step() {
        const int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW)
            return true;
        if (code != SQLITE_DONE)
            Fail();
        return false;
    }
    sqlite3_stmt* Handle() const { return statement_; }
    std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
    std::string Text(int column) {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : std::string();
    }
    TTask Task() {
        TTask task;
        task.Id = static_cast<std::int32_t>(Int(0));
        task.Text = Text(1);
        task.State = StateFromName(Text(2)).value_or(TTaskState::Waiting);
        task.Agent = Text(3);
        task.Caller = Text(4);
        task.Added = Int(5);
        task.Taken = Int(6);
        task.Ended = Int(7);
        task.LeaseEnd = Int(8);
        task.Result = Text(9);
        return task;
    }

private:
    void Check(int code) {
        if (code != SQLITE_OK)
            Fail();
    }
    [[noreturn]] void Fail() {
        Refuse(ErrorStorage, "The tasks store " + path_ + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    const std::string& path_;
    sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql, const std::string& path) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return;
    const std::string text = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    Refuse(ErrorStorage, "The tasks store " + path + ": " + text);
}

} // namespace

// One write transaction: BEGIN IMMEDIATE takes the write lock first, so two
// writers never both read and then collide at the commit.
class TTaskStore::TTransaction {
public:
    explicit TTransaction(TTaskStore& store) : store_(store) {
        Execute(store_.db_, "BEGIN IMMEDIATE", store_.path_);
    }
    ~TTransaction() {
        if (!committed_)
            sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit() {
        Execute(store_.db_, "COMMIT", store_.path_);
        committed_ = true;
    }

private:
    TTaskStore& store_;
    bool committed_ = false;
};

const char* StateName(TTaskState state) {
    switch (state) {
    case TTaskState::Waiting:
        return "waiting";
    case TTaskState::Taken:
        return "taken";
    case TTaskState::Done:
        return "done";
    case TTaskState::Failed:
        return "failed";
    }
    return "waiting";
}

std::optional<TTaskState> StateFromName(const std::string& name) {
    for (const TTaskState state :
         {TTaskState::Waiting, TTaskState::Taken, TTaskState::Done, TTaskState::Failed})
        if (name == StateName(state))
            return state;
    return std::nullopt;
}

ETaskError::ETaskError(const char* name, const std::string& text)
    : kiv::EKivError(text, kiv::E_Fail, name) {
}

std::string DefaultStorePath() {
    return kiv::ProgramHomeFolder() + "Tasks/tasks.sqlite";
}

std::optional<int> ParseLeaseSeconds(const std::string& text) {
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || seconds < 1 ||
        seconds > MaxLeaseSeconds)
        return std::nullopt;
    return static_cast<int>(seconds);
}

bool IsAgentName(const std::string& name) {
    if (name.empty() || name.size() > MaxAgentNameLength)
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

TTaskStore::TTaskStore(const std::string& path, int leaseSeconds, TClock clock)
    : path_(path), leaseMs_(static_cast<std::int64_t>(leaseSeconds) * 1000),
      clock_(std::move(clock)) {
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos && !kiv::ForceFolders(path_.substr(0, slash)))
        Refuse(ErrorStorage, "Cannot create the folder of the tasks store " + path_ + ": " +
                                 std::strerror(errno));
    const int code = sqlite3_open_v2(path_.c_str(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                         SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                                     nullptr);
    try {
        if (code != SQLITE_OK)
            Refuse(ErrorStorage, "Cannot open the tasks store " + path_ + ": " +
                                     (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)));
        sqlite3_busy_timeout(db_, BusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        // WAL and a sync at each commit: an acknowledged change is on the disk.
        {
            TStatement wal(db_, "PRAGMA journal_mode=WAL", path_);
            if (!wal.Step() || wal.Text(0) != "wal")
                Refuse(ErrorStorage,
                       "The tasks store " + path_ + " cannot use write-ahead logging");
        }
        Execute(db_, "PRAGMA synchronous=FULL", path_);
        TTransaction transaction(*this);
        TStatement version(db_, "PRAGMA user_version", path_);
        version.Step();
        const std::int64_t found = version.Int(0);
        if (found > SchemaVersion)
            Refuse(ErrorStorage, "The tasks store " + path_ + " has schema version " +
                                     std::to_string(found) + "; this program knows " +
                                     std::to_string(SchemaVersion));
        if (found == 0) {
            Execute(db_, Schema, path_);
            Execute(db_, ("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str(), path_);
        }
        transaction.Commit();
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

TTaskStore::~TTaskStore() {
    sqlite3_close_v2(db_);
}

std::int64_t TTaskStore::Now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void TTaskStore::Tell(const std::vector<std::int32_t>& changed) {
    if (!OnChanged)
        return;
    for (const std::int32_t id : changed)
        OnChanged(id);
}

std::int32_t TTaskStore::Add(const std::string& text) {
    CheckText(text, "task text");
    std::int32_t id = 0;
    {
        TTransaction transaction(*this);
        TStatement waiting(db_, "SELECT count(*) FROM tasks WHERE state = 'waiting'", path_);
        waiting.Step();
        if (waiting.Int(0) >= MaxWaiting)
            Refuse(ErrorTooManyWaiting,
                   std::to_string(MaxWaiting) + " tasks are waiting already; none is added");
        TStatement insert(db_, "INSERT INTO tasks(text, state, added) VALUES(?, 'waiting', ?)",
                          path_);
        insert.Bind(1, text).Bind(2, Now()).Step();
        const sqlite3_int64 row = sqlite3_last_insert_rowid(db_);
        // Ids cross the bus as 32-bit integers.
        if (row > std::numeric_limits<std::int32_t>::max())
            Refuse(ErrorStorage, "The tasks store " + path_ + " has used up its ids");
        id = static_cast<std::int32_t>(row);
        transaction.Commit();
    }
    Tell({id});
    return id;
}

std::int32_t TTaskStore::Count() {
    TStatement count(db_, "SELECT count(*) FROM tasks", path_);
    count.Step();
    return static_cast<std::int32_t>(count.Int(0));
}

int TTaskStore::ExpireWithin(std::vector<std::int32_t>& changed) {
    TStatement expire(db_,
                      "UPDATE tasks SET state = 'waiting', agent = '', caller = '', taken = 0, "
                      "lease_end = 0 WHERE state = 'taken' AND lease_end <= ? RETURNING id",
                      path_);
    expire.Bind(1, Now());
    int count = 0;
    while (expire.Step()) {
        changed.push_back(static_cast<std::int32_t>(expire.Int(0)));
        ++count;
    }
    return count;
}

int TTaskStore::ExpireLeases() {
    std::vector<std::int32_t> changed;
    {
        TTransaction transaction(*this);
        ExpireWithin(changed);
        transaction.Commit();
    }
    Tell(changed);
    return static_cast<int>(changed.size());
}

std::optional<std::int64_t> TTaskStore::NextLeaseEnd() {
    TStatement next(db_, "SELECT min(lease_end) FROM tasks WHERE state = 'taken'", path_);
    next.Step();
    if (sqlite3_column_type(next.Handle(), 0) == SQLITE_NULL)
        return std::nullopt;
    return next.Int(0);
}

std::vector<TTask> TTaskStore::Items(std::int32_t from, std::int32_t count, std::int32_t* total) {
    if (from < 0 || count < 0)
        throw kiv::EKivError("A range of tasks starts at 0 or later and counts 0 or more, not " +
                             std::to_string(from) + ", " + std::to_string(count));
    std::vector<std::int32_t> changed;
    std::vector<TTask> tasks;
    {
        TTransaction transaction(*this);
        ExpireWithin(changed);
        if (total)
            *total = Count();
        TStatement items(
            db_,
            (std::string("SELECT ") + Columns + " FROM tasks ORDER BY id LIMIT ? OFFSET ?").c_str(),
            path_);
        items.Bind(1, std::min(count, MaxItemsPerCall)).Bind(2, from);
        while (items.Step())
            tasks.push_back(items.Task());
        transaction.Commit();
    }
    Tell(changed);
    return tasks;
}

std::optional<TTask> TTaskStore::Take(const std::string& caller, const std::string& agent) {
    if (!IsAgentName(agent))
        Refuse(ErrorBadAgentName,
               "An agent name is 1 to 64 letters, digits, \".\", \"_\" or \"-\", not \"" +
                   agent.substr(0, 80) + "\"");
    std::vector<std::int32_t> changed;
    std::optional<TTask> taken;
    {
        TTransaction transaction(*this);
        ExpireWithin(changed);
        const std::int64_t now = Now();
        TStatement take(db_,
                        (std::string("UPDATE tasks SET state = 'taken', agent = ?, caller = ?, "
                                     "taken = ?, lease_end = ? WHERE id = (SELECT id FROM tasks "
                                     "WHERE state = 'waiting' ORDER BY id LIMIT 1) RETURNING ") +
                         Columns)
                            .c_str(),
                        path_);
        take.Bind(1, agent).Bind(2, caller).Bind(3, now).Bind(4, now + leaseMs_);
        if (take.Step()) {
            taken = take.Task();
            // RETURNING answers the row as it is once the statement has run to its end.
            take.Step();
            changed.push_back(taken->Id);
        }
        transaction.Commit();
    }
    Tell(changed);
    return taken;
}

void TTaskStore::Finish(const std::string& caller, std::int32_t id, bool succeeded,
                        const std::string& result) {
    CheckText(result, "result text");
    std::vector<std::int32_t> changed;
    {
        TTransaction transaction(*this);
        // A lease that ran out ends the taker's claim, also when no Take came since.
        ExpireWithin(changed);
        TStatement find(db_, "SELECT state, caller FROM tasks WHERE id = ?", path_);
        find.Bind(1, id);
        if (!find.Step())
            Refuse(ErrorNoSuchTask, "There is no task " + std::to_string(id));
        const std::string state = find.Text(0);
        if (state != "taken" || find.Text(1) != caller)
            Refuse(ErrorNotTakenByCaller,
                   "Task " + std::to_string(id) +
                       (state == "taken" ? " was taken by another connection"
                                         : " is " + state + ", not taken by this connection"));
        TStatement finish(db_,
                          "UPDATE tasks SET state = ?, ended = ?, lease_end = 0, result = ? "
                          "WHERE id = ?",
                          path_);
        finish.Bind(1, std::string(succeeded ? "done" : "failed"))
            .Bind(2, Now())
            .Bind(3, result)
            .Bind(4, id)
            .Step();
        transaction.Commit();
    }
    changed.push_back(id);
    Tell(changed);
}

bool TTaskStore::Remove(std::int32_t id) {
    bool removed = false;
    {
        TTransaction transaction(*this);
        TStatement remove(db_, "DELETE FROM tasks WHERE id = ?", path_);
        remove.Bind(1, id).Step();
        removed = sqlite3_changes(db_) > 0;
        transaction.Commit();
    }
    if (removed)
        Tell({id});
    return removed;
}

} // namespace zem::tasks

#include "zemTaskStore.h"

#include "unCodec1251.h"
#include "unHomeFolder.h"
#include "unKivGlobals.h"
#include "zemTasksService.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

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

// A read of the file's own header or schema failed: damaged when SQLite says
// the bytes are no database or a broken one, else a fault of the system (a
// disk, a permission) that moving the file aside would not mend.
bool IsDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// A file beside the store that belongs to it: SQLite finds them by name.
constexpr const char* Companions[] = {"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A path as an SQLite URI file name.
std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri;
}

// A task as the next write leaves it when its lease ran out.
void WaitAgainIfLeaseRanOut(TTask& task, std::int64_t now) {
    if (task.State != TTaskState::Taken || task.LeaseEnd > now)
        return;
    task.State = TTaskState::Waiting;
    task.Agent.clear();
    task.Caller.clear();
    task.Taken = 0;
    task.LeaseEnd = 0;
}

} // namespace

// One transaction. A write one takes the write lock first (BEGIN IMMEDIATE),
// so two writers never both read and then collide at the commit; a read one
// takes none, so it neither waits for a writer nor needs a writable file.
class TTaskStore::TTransaction {
public:
    explicit TTransaction(TTaskStore& store, bool write = true) : store_(store) {
        Execute(store_.db_, write ? "BEGIN IMMEDIATE" : "BEGIN", store_.path_);
    }
    ~TTransaction() {
        if (!committed_)
            sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    // A failed write of the log leaves its commit frame unwritten: nothing is
    // kept. Any other failure here (a sync above all) may come after the
    // frames reached the file, and the next start would find them.
    void Commit() {
        if (sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
            committed_ = true;
            return;
        }
        const int code = sqlite3_extended_errcode(store_.db_);
        const std::string text =
            "The tasks store " + store_.path_ + ": " + sqlite3_errmsg(store_.db_);
        if (code == SQLITE_IOERR_WRITE || (code & 0xff) == SQLITE_FULL)
            Refuse(ErrorStorage, text + "; nothing was kept");
        Refuse(ErrorOutcomeUnknown, text + "; the change may have been kept or not");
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
    try {
        std::string why;
        TFileKind kind = TFileKind::Empty;
        if (Exists(path_)) {
            // Read-only: inspecting writes nothing, not even the checkpoint
            // that a writer makes of another program's log when it closes.
            OpenFile(TOpenMode::ReadOnly);
            kind = Inspect(why);
        } else if (std::any_of(std::begin(Companions), std::end(Companions),
                               [&](const char* companion) { return Exists(path_ + companion); })) {
            // SQLite would read a log left without its file into a fresh one.
            why = "it is missing, but files of its own are left beside it";
            kind = TFileKind::Damaged;
        }
        if (kind == TFileKind::Foreign || kind == TFileKind::Damaged) {
            SetAside(why);
            kind = TFileKind::Empty;
        }
        if (!immutable_)
            OpenFile(TOpenMode::ReadWrite);
        Prepare(kind, why);
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

void TTaskStore::OpenFile(TOpenMode mode) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    immutable_ = mode == TOpenMode::Immutable;
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    std::string name = path_;
    switch (mode) {
    case TOpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case TOpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case TOpenMode::Immutable:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = FileUri(path_) + "?immutable=1";
        break;
    }
    const int code = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK)
        Refuse(ErrorStorage, "Cannot open the tasks store " + path_ + ": " +
                                 (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)));
    sqlite3_busy_timeout(db_, BusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
}

// What the file is, read without writing a byte into it.
TTaskStore::TFileKind TTaskStore::Inspect(std::string& why) {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
    std::int64_t tasksTables = 0;
    const auto read = [&] {
        TStatement a(db_, "PRAGMA application_id", path_);
        a.Step();
        id = a.Int(0);
        TStatement v(db_, "PRAGMA user_version", path_);
        v.Step();
        version = v.Int(0);
        TStatement o(db_,
                     "SELECT count(*), count(CASE WHEN type = 'table' AND name = 'tasks' "
                     "THEN 1 END) FROM sqlite_schema",
                     path_);
        o.Step();
        objects = o.Int(0);
        tasksTables = o.Int(1);
    };
    try {
        read();
    } catch (const ETaskError&) {
        const int code = sqlite3_extended_errcode(db_);
        if (IsDamage(code)) {
            why = sqlite3_errmsg(db_);
            return TFileKind::Damaged;
        }
        if ((code & 0xff) != SQLITE_READONLY)
            throw;
        // A reader that may not write cannot roll back a journal that a
        // crash left; a writer can, and a journal means no log to fold in.
        const std::size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        if (::access(folder.c_str(), W_OK) == 0) {
            OpenFile(TOpenMode::ReadWrite);
            read();
        } else if (!Exists(path_ + "-wal")) {
            // A write-ahead log's shared index cannot be made in a folder
            // this user cannot write, but a file closed cleanly (no log left)
            // holds everything and reads as it is.
            OpenFile(TOpenMode::Immutable);
            read();
            notes_.push_back("The tasks store " + path_ +
                             " is in a folder that cannot be written; it is read as it is");
        } else {
            throw;
        }
    }
    if (id == StoreApplicationId) {
        if (version > SchemaVersion) {
            why = "schema version " + std::to_string(version);
            return TFileKind::Newer;
        }
        if (version < 1 || tasksTables == 0) {
            why = "a tasks store without its tasks table";
            return TFileKind::Damaged;
        }
    } else if (id == 0 && version == 0 && objects == 0) {
        return TFileKind::Empty;
    } else if (id != 0 || tasksTables == 0 || version < 1 || version > SchemaVersion) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "another program's database (application id %lld, user version %lld)",
                      static_cast<long long>(id), static_cast<long long>(version));
        why = text;
        return TFileKind::Foreign;
    }
    // A file this store made: SQLite reads a truncated one without a word
    // until a missing page is asked for.
    try {
        TStatement check(db_, "PRAGMA quick_check(1)", path_);
        check.Step();
        if (check.Text(0) != "ok") {
            why = check.Text(0);
            return TFileKind::Damaged;
        }
    } catch (const ETaskError&) {
        if (!IsDamage(sqlite3_extended_errcode(db_)))
            throw;
        why = sqlite3_errmsg(db_);
        return TFileKind::Damaged;
    }
    return id == StoreApplicationId ? TFileKind::Ours : TFileKind::Earlier;
}

// Renames the file, its companions first, to the first free "<file>.bad",
// "<file>.bad.1"...: a fresh store must never meet the old file's log.
void TTaskStore::SetAside(const std::string& why) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    std::string target;
    for (int n = 0;; ++n) {
        target = path_ + SetAsideSuffix + (n == 0 ? std::string() : "." + std::to_string(n));
        bool taken = Exists(target);
        for (const char* companion : Companions)
            taken = taken || Exists(target + companion);
        if (!taken)
            break;
    }
    const auto move = [&](const std::string& from, const std::string& to) {
        if (Exists(from) && std::rename(from.c_str(), to.c_str()) != 0)
            Refuse(ErrorStorage, "The tasks store " + path_ + " cannot be used (" + why +
                                     ") and cannot be moved aside to " + to + ": " +
                                     std::strerror(errno));
    };
    for (const char* companion : Companions)
        move(path_ + companion, target + companion);
    move(path_, target);
    notes_.push_back("The tasks store " + path_ + " cannot be used (" + why +
                     "); it was moved aside to " + target + ", and a fresh store was started");
}

// Write-ahead logging, the schema on a fresh file, the application id on an
// earlier version's store; nothing at all on a store that cannot be written.
void TTaskStore::Prepare(TFileKind kind, const std::string& why) {
    switch (kind) {
    case TFileKind::Newer:
        Refuse(ErrorStorage, "The tasks store " + path_ + " has " + why + "; this program knows " +
                                 std::to_string(SchemaVersion));
    case TFileKind::Foreign:
    case TFileKind::Damaged:
        Refuse(ErrorStorage, "The tasks store " + path_ + " cannot be used: " + why);
    case TFileKind::Empty:
    case TFileKind::Ours:
    case TFileKind::Earlier:
        break;
    }
    if (ReadOnly()) {
        if (kind == TFileKind::Empty)
            Refuse(ErrorStorage, "Cannot create the tasks store " + path_ + ": it is read-only");
        notes_.push_back("The tasks store " + path_ +
                         " cannot be written; tasks are listed but not changed");
        return;
    }
    // WAL and a sync at each commit: an acknowledged change is on the disk.
    {
        TStatement wal(db_, "PRAGMA journal_mode=WAL", path_);
        if (!wal.Step() || wal.Text(0) != "wal")
            Refuse(ErrorStorage, "The tasks store " + path_ + " cannot use write-ahead logging");
    }
    Execute(db_, "PRAGMA synchronous=FULL", path_);
    if (kind == TFileKind::Ours)
        return;
    TTransaction transaction(*this);
    if (kind == TFileKind::Empty) {
        Execute(db_, Schema, path_);
        Execute(db_, ("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str(), path_);
    } else {
        notes_.push_back("The tasks store " + path_ + " of an earlier version is taken over");
    }
    Execute(db_, ("PRAGMA application_id=" + std::to_string(StoreApplicationId)).c_str(), path_);
    transaction.Commit();
}

bool TTaskStore::ReadOnly() const {
    return db_ && sqlite3_db_readonly(db_, "main") == 1;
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
    // A read first: a store with no lease run out (a read-only one too) is
    // not written.
    const std::optional<std::int64_t> next = NextLeaseEnd();
    if (!next || *next > Now())
        return 0;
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
    std::vector<TTask> tasks;
    TTransaction read(*this, false);
    if (total)
        *total = Count();
    TStatement items(
        db_,
        (std::string("SELECT ") + Columns + " FROM tasks ORDER BY id LIMIT ? OFFSET ?").c_str(),
        path_);
    items.Bind(1, std::min(count, MaxItemsPerCall)).Bind(2, from);
    const std::int64_t now = Now();
    while (items.Step()) {
        tasks.push_back(items.Task());
        WaitAgainIfLeaseRanOut(tasks.back(), now);
    }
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

#pragma once

// The code tabs' documents without a display: what a tab knows of its file,
// the tabs and recent files kept in the configuration ("Documents", beside
// "FormMain"), the reading of long files off the window's thread, and what a
// look at a tab's file on disk decides. The window's documents (ui) show it
// and ask the user; what is decided here is tested without a window.
//
// Usual use: a view keeps a TDocumentState per tab and a TDocumentReads for
// the files it reads elsewhere; it reads the session with ReadTabs and
// ReadRecent at start and writes it with Write before the configuration is
// saved; when a file may have changed it acts on DecideCheck, and on
// DecideReadBack once the file is read again.

#include "unKivTypes.h"
#include "unXmlDom.h"
#include "zemEditLock.h"
#include "zemProgramFile.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What a code tab knows of the document it shows.
struct TDocumentState {
    std::string FilePath;       // "" for a sample or a new program
    std::string Name;           // the caption, without the modified mark
    TProgramFormat Format;      // how the text goes to FilePath
    int RecoveryKey = -1;       // its copy in the recovery folder; -1 for none
    bool RecoveryStale = false; // edited since the copy was written
    // The file as the tab last read or saved it; none when that is not known
    // (no file, or a text recovered from elsewhere).
    std::optional<TDiskStamp> DiskStamp;
    // The file on disk that the bar speaks of (Exists false: deleted).
    std::optional<TDiskStamp> DiskSeen;
};

// The tabs and recent files in the configuration's section.
class TDocumentSession {
public:
    static constexpr const char* Section = "Documents";
    static constexpr int RecentLimit = 10;

    struct TTab {
        std::string Name;
        std::string Path; // "" for a sample or a new program
        int Line = 1;     // the cursor's place
        int Column = 1;
        std::vector<int> Breakpoints; // lines, ascending
        bool Active = false;

        friend bool operator==(const TTab&, const TTab&) = default;
    };

    // The tabs the section keeps, in their order; none without a section (a
    // fresh configuration, which shows the samples). A tab the section lists
    // but does not hold is left out.
    static std::optional<std::vector<TTab>> ReadTabs(const kiv::Ptr<IXMLNode>& root);
    // At most RecentLimit, the newest first, each once.
    static std::vector<std::string> ReadRecent(const kiv::Ptr<IXMLNode>& root);
    // Replaces the section with these tabs (the first Active one is kept as
    // active) and recent files.
    static void Write(const kiv::Ptr<IXMLNode>& root, const std::vector<TTab>& tabs,
                      const std::vector<std::string>& recent);

    // Breakpoint lines as the section keeps them: "3,10,25". Reading keeps
    // what reads as a line number of a hand-edited value.
    static std::string JoinLines(const std::vector<int>& lines);
    static std::vector<int> SplitLines(const std::string& text);
};

// The files opened or saved last, the newest first.
class TRecentFiles {
public:
    // The path goes first, once; the oldest beyond the limit go.
    void Add(const std::string& path);
    void Assign(std::vector<std::string> paths);
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::vector<std::string> files_;
};

// What a look at a tab's file decides.
enum class TCheckAction {
    None,      // as known, or said already
    Later,     // someone works on the text: look again a little later
    Deleted,   // the file is gone: the bar says so, once
    Back,      // the file is back as it was known: the bar goes
    ReadAgain, // it may have changed: read it again
};

struct TCheckDecision {
    TCheckAction Action = TCheckAction::None;
    // The file was replaced: a watch kept on the old one sees nothing more.
    bool Rewatch = false;
};

// `now`: the file's stat stamp; `reading`: a read of it is under way.
TCheckDecision DecideCheck(const TDocumentState& document, const TEditLock& lock, bool reading,
                           const TDiskStamp& now);

// What the text of a file read again decides.
enum class TReadBackAction {
    Later,       // someone works on the text: the same again a little later
    ReportError, // the user asked for the reload: the failure is reported
    SayFailed,   // the failure is said once for the file as it is (DiskSeen = now)
    None,        // said already
    LookAgain,   // the file changed again since it was read
    Unchanged,   // the same bytes (a touch): the stamp is taken, the bar goes
    ShowBar,     // the tab has edits: the bar offers the reload (DiskSeen = the read)
    Load,        // the text replaces the tab's
};

struct TReadBackDecision {
    TReadBackAction Action = TReadBackAction::None;
    bool Say = false; // ShowBar: not said yet for these bytes
};

// `force`: the user asked to reload; `now`: the file's stat stamp after the
// read; `read`: the stamp of the text read, or none when the read failed.
TReadBackDecision DecideReadBack(const TDocumentState& document, const TEditLock& lock,
                                 bool modified, bool force, const std::optional<TDiskStamp>& read,
                                 const TDiskStamp& now);

// Program texts read off the owner's thread, one at a time per key (a tab).
// The reader runs through RunElsewhere; once it is done, OnDone(key) runs
// through Post on the owner's thread, unless the key's read was dropped or
// this object is gone by then. Wait blocks until the key's text is there.
class TDocumentReads {
public:
    enum class TKind {
        Open,      // the tab's file, opened
        Recovered, // a recovery copy, no file of the tab's
        Again,     // the file of a tab that shows it already, read again
    };
    using TRunner = std::function<void(std::function<void()>)>;
    using TReader = std::function<kiv::Result<TProgramText>()>;

    // `runElsewhere` runs a job on another thread; `post` hands a job to the
    // owner's thread. Both may be called after this object is gone.
    TDocumentReads(TRunner runElsewhere, TRunner post);
    ~TDocumentReads();
    TDocumentReads(const TDocumentReads&) = delete;
    TDocumentReads& operator=(const TDocumentReads&) = delete;

    // A read of the key already under way goes nowhere.
    void Start(const void* key, TKind kind, bool force, TReader reader);
    bool Reading(const void* key) const;
    TKind Kind(const void* key) const;
    bool Force(const void* key) const;
    // The key's read, if any, goes nowhere.
    void Drop(const void* key);
    // The key's result, waited for; the read stays the key's. Only while Reading(key).
    const kiv::Result<TProgramText>& Wait(const void* key);
    // The key's result, waited for; the key reads nothing any more.
    kiv::Result<TProgramText> Take(const void* key);

    std::function<void(const void* key)> OnDone;

private:
    struct TRead {
        std::mutex Lock;
        std::condition_variable Done;
        std::optional<kiv::Result<TProgramText>> Result; // set once, by the reader
        TKind Kind = TKind::Open;
        bool Force = false; // the text is replaced whatever it is
    };
    using TTable = std::map<const void*, std::shared_ptr<TRead>>;
    TRead& Find(const void* key) const;

    TRunner runElsewhere_;
    TRunner post_;
    // The posted ends look for their read here; gone with this object.
    std::shared_ptr<TTable> table_;
};

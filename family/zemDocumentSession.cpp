/*
 * Reads and writes the session's tabs and recent files as one XML section, keeps the recent-files
 * list, and decides what to do when a file changes on disk or a read of it comes back. It also
 * runs document reads on another thread, keyed by pointer. Start stores a TRead in the table and
 * hands the reader to runElsewhere_. The result is put into the TRead under its lock and Done is
 * notified. The post callback then calls OnDone, but only for a key that still owns that TRead.
 * Wait and Take block until the result is there.
 */
#include "zemDocumentSession.h"

#include "unXml3.h"

#include <algorithm>
#include <utility>

// Session --------------------------------------------------------------------------

std::optional<std::vector<TDocumentSession::TTab>>
TDocumentSession::ReadTabs(const kiv::Ptr<IXMLNode>& root) {
    // A null root and a missing section both give nullopt, which is kept apart from a section that
    // holds no tabs.
    const kiv::Ptr<IXMLNode> section = root ? root->FindElement(Section) : kiv::Ptr<IXMLNode>();
    if (!section)
        return std::nullopt;
    std::vector<TTab> tabs;
    // A missing TabN is skipped, so there can be fewer tabs than Count. Active is compared with
    // the stored index i, so a skipped tab does not move it. The default -1 makes no tab active.
    const int count = TKivXmlNode::ReadIntegerDef(section, "Count", 0);
    const int active = TKivXmlNode::ReadIntegerDef(section, "Active", -1);
    for (int i = 0; i < count; ++i) {
        const kiv::Ptr<IXMLNode> node = section->FindElement("Tab" + std::to_string(i));
        if (!node)
            continue;
        TTab tab;
        tab.Name = TKivXmlNode::ReadStringDef(node, "Name", "");
        tab.Path = TKivXmlNode::ReadStringDef(node, "Path", "");
        tab.Line = TKivXmlNode::ReadIntegerDef(node, "Line", 1);
        tab.Column = TKivXmlNode::ReadIntegerDef(node, "Column", 1);
        tab.Breakpoints = SplitLines(TKivXmlNode::ReadStringDef(node, "Breakpoints", ""));
        tab.Active = i == active;
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

std::vector<std::string> TDocumentSession::ReadRecent(const kiv::Ptr<IXMLNode>& root) {
    std::vector<std::string> files;
    const kiv::Ptr<IXMLNode> section = root ? root->FindElement(Section) : kiv::Ptr<IXMLNode>();
    const kiv::Ptr<IXMLNode> recent =
        section ? section->FindElement("Recent") : kiv::Ptr<IXMLNode>();
    // Count is capped at RecentLimit, and empty and repeated paths are dropped (the first one is
    // kept). Example: File0 "a", File1 "", File2 "a" read as ["a"].
    const int count = std::min(TKivXmlNode::ReadIntegerDef(recent, "Count", 0), RecentLimit);
    for (int i = 0; i < count; ++i) {
        const std::string path = TKivXmlNode::ReadStringDef(recent, "File" + std::to_string(i), "");
        if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    }
    return files;
}

void TDocumentSession::Write(const kiv::Ptr<IXMLNode>& root, const std::vector<TTab>& tabs,
                             const std::vector<std::string>& recent) {
    if (!root)
        return;
    // The old section is removed first, so TabN nodes from an earlier, longer list do not outlive
    // it.
    if (const kiv::Ptr<IXMLNode> old = root->FindElement(Section))
        root->RemoveChild(old);
    const kiv::Ptr<IXMLNode> section = TKivXmlNode::FindOrAddChild(root, Section);
    int count = 0;
    bool activeWritten = false;
    for (const TTab& tab : tabs) {
        const kiv::Ptr<IXMLNode> node =
            TKivXmlNode::FindOrAddChild(section, "Tab" + std::to_string(count));
        TKivXmlNode::WriteString(node, "Name", tab.Name);
        // An empty Path or breakpoint list is not written; ReadTabs reads them back as "" and as
        // an empty list.
        if (!tab.Path.empty())
            TKivXmlNode::WriteString(node, "Path", tab.Path);
        TKivXmlNode::WriteInteger(node, "Line", tab.Line);
        TKivXmlNode::WriteInteger(node, "Column", tab.Column);
        if (!tab.Breakpoints.empty())
            TKivXmlNode::WriteString(node, "Breakpoints", JoinLines(tab.Breakpoints));
        // Only the first active tab is recorded. With none, Active is not written and reads back
        // as -1.
        if (tab.Active && !activeWritten) {
            TKivXmlNode::WriteInteger(section, "Active", count);
            activeWritten = true;
        }
        ++count;
    }
    TKivXmlNode::WriteInteger(section, "Count", count);
    const kiv::Ptr<IXMLNode> node = TKivXmlNode::FindOrAddChild(section, "Recent");
    // The list is written in full; the cap at RecentLimit is applied by ReadRecent.
    TKivXmlNode::WriteInteger(node, "Count", static_cast<int>(recent.size()));
    for (std::size_t i = 0; i < recent.size(); ++i)
        TKivXmlNode::WriteString(node, "File" + std::to_string(i), recent[i]);
}

// Example: {3, 10} becomes "3,10".
std::string TDocumentSession::JoinLines(const std::vector<int>& lines) {
    std::string text;
    for (int line : lines) {
        if (!text.empty())
            text += ',';
        text += std::to_string(line);
    }
    return text;
}

std::vector<int> TDocumentSession::SplitLines(const std::string& text) {
    std::vector<int> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(at, end - at);
        // A hand-edited value keeps what reads as a line number.
        if (!item.empty() && item.size() <= 9 &&
            item.find_first_not_of("0123456789") == std::string::npos)
            lines.push_back(std::stoi(item));
        at = end + 1;
    }
    return lines;
}

void TRecentFiles::Add(const std::string& path) {
    // A repeated path moves to the front. Example: ["b", "a"] plus "a" gives ["a", "b"], then the
    // list is cut to RecentLimit.
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    files_.insert(files_.begin(), path);
    if (files_.size() > static_cast<std::size_t>(TDocumentSession::RecentLimit))
        files_.resize(TDocumentSession::RecentLimit);
}

// The paths are taken as given: no cap and no removal of duplicates.
void TRecentFiles::Assign(std::vector<std::string> paths) {
    files_ = std::move(paths);
}

// Files changed on disk ------------------------------------------------------------

TCheckDecision DecideCheck(const TDocumentState& document, const TEditLock& lock, bool reading,
                           const TDiskStamp& now) {
    // With no file, no known stamp, or a read still pending, the default-made decision is
    // returned.
    if (document.FilePath.empty() || !document.DiskStamp || reading)
        return {};
    if (lock.Busy())
        return {TCheckAction::Later}; // again when the run has its copy
    const TDiskStamp& known = *document.DiskStamp;
    TCheckDecision decision;
    // Rewatch is set when the entry now on disk has a different inode or device from the one
    // known.
    decision.Rewatch = now.Exists && (now.Inode != known.Inode || now.Device != known.Device);
    const std::optional<TDiskStamp>& seen = document.DiskSeen;
    if (!now.Exists) {
        // A deletion is reported only once: not when the file was already known as missing, or
        // when it was last seen missing.
        if (!known.Exists || (seen && !seen->Exists))
            return decision; // as known, or said already
        decision.Action = TCheckAction::Deleted;
    } else if (now.SameEntry(known) && !known.Unsure()) {
        decision.Action = TCheckAction::Back; // moved away and back again
    } else if (!(seen && now.SameEntry(*seen) && !seen->Unsure())) {
        decision.Action = TCheckAction::ReadAgain; // else the bar speaks of it already
    }
    return decision;
}

TReadBackDecision DecideReadBack(const TDocumentState& document, const TEditLock& lock,
                                 bool modified, bool force, const std::optional<TDiskStamp>& read,
                                 const TDiskStamp& now) {
    if (lock.Busy())
        return {TReadBackAction::Later};
    // The read failed. A forced read reports the error; otherwise the failure is said once for
    // each state of the file.
    if (!read) {
        if (force)
            return {TReadBackAction::ReportError};
        // Said once for the file as it is; a later change is looked at again.
        if (!document.DiskSeen || !document.DiskSeen->SameEntry(now))
            return {TReadBackAction::SayFailed};
        return {TReadBackAction::None};
    }
    if (force)
        return {TReadBackAction::Load};
    // The file changed after it was read, so the result is stale and is looked at again.
    if (!now.SameEntry(*read))
        return {TReadBackAction::LookAgain}; // changed again since it was read (or saved by us)
    if (document.DiskStamp && read->SameBytes(*document.DiskStamp))
        return {TReadBackAction::Unchanged}; // touched, or written with the same bytes
    // The flag is true only when DiskSeen does not already hold these bytes, so the bar is
    // announced once for each content.
    if (modified) {
        const bool said = document.DiskSeen && document.DiskSeen->SameBytes(*read);
        return {TReadBackAction::ShowBar, !said};
    }
    return {TReadBackAction::Load};
}

// Reads elsewhere ------------------------------------------------------------------

TDocumentReads::TDocumentReads(TRunner runElsewhere, TRunner post)
    : runElsewhere_(std::move(runElsewhere)), post_(std::move(post)),
      table_(std::make_shared<TTable>()) {
}

TDocumentReads::~TDocumentReads() = default;

// A new read replaces any read the key had. The older read's callback then finds no match in the
// table and calls no OnDone.
void TDocumentReads::Start(const void* key, TKind kind, bool force, TReader reader) {
    auto read = std::make_shared<TRead>();
    read->Kind = kind;
    read->Force = force;
    (*table_)[key] = read;
    std::weak_ptr<TTable> table = table_;
    // Done is notified before the post, so Wait on the caller's thread can return before OnDone
    // runs.
    runElsewhere_([this, table, read, post = post_, reader = std::move(reader)] {
        kiv::Result<TProgramText> result = reader();
        {
            const std::lock_guard guard(read->Lock);
            read->Result.emplace(std::move(result));
        }
        read->Done.notify_all();
        post([this, table, read] {
            // Only while this object lives, and the read is still the key's.
            const std::shared_ptr<TTable> reads = table.lock();
            if (!reads)
                return;
            for (const auto& [key, pending] : *reads)
                if (pending == read) {
                    if (OnDone)
                        OnDone(key);
                    return;
                }
        });
    });
}

bool TDocumentReads::Reading(const void* key) const {
    return table_->count(key) != 0;
}

TDocumentReads::TRead& TDocumentReads::Find(const void* key) const {
    return *table_->at(key); // raises for a key that reads nothing
}

TDocumentReads::TKind TDocumentReads::Kind(const void* key) const {
    return Find(key).Kind;
}

bool TDocumentReads::Force(const void* key) const {
    return Find(key).Force;
}

void TDocumentReads::Drop(const void* key) {
    table_->erase(key);
}

// Blocks until the reader has stored its result. The reference points into the key's TRead and is
// valid only while the key stays in the table.
const kiv::Result<TProgramText>& TDocumentReads::Wait(const void* key) {
    TRead& read = Find(key);
    std::unique_lock guard(read.Lock);
    read.Done.wait(guard, [&] { return read.Result.has_value(); });
    return *read.Result;
}

kiv::Result<TProgramText> TDocumentReads::Take(const void* key) {
    // The shared_ptr kept here holds the TRead alive across the erase. Erasing before the posted
    // callback runs means no OnDone follows for this read.
    const std::shared_ptr<TRead> read = table_->at(key);
    Wait(key);
    table_->erase(key);
    const std::lock_guard guard(read->Lock);
    return std::move(*read->Result);
}

#pragma once

// The recovery copies of the code tabs' documents: which key a tab's copy
// goes under, when a copy is written or dropped, and what a failure means.
// The store (zemRecovery) keeps the files; this keeps the tabs' keys in
// step with it and says each failure once where it should be said.
//
// Usual use: Write after a pause in typing and at a close that keeps tabs,
// Drop when the tab's edits are saved or dropped, TakeOver at start.

#include "zemDocumentSession.h"
#include "zemRecovery.h"

#include <functional>
#include <string>

class TDocumentRecovery {
public:
    explicit TDocumentRecovery(std::string folder) : store_(std::move(folder)) {}

    enum class TWrite {
        Written, // the copy is there; the document is no longer stale
        Skipped, // the folder is off: nothing tried (not at a close)
        Off,     // the folder turned out unusable: say so once (SayOffOnce)
        Failed,  // this copy could not be written; the older one stays
    };
    struct TWriteResult {
        TWrite Outcome = TWrite::Written;
        std::string Message; // Failed: why
    };

    // Writes the document's copy under its key (a new one when it has none).
    // `text` is asked for only when a copy is tried. At a close (`closing`)
    // a copy is tried also when the folder is off, and any failure is Failed.
    TWriteResult Write(TDocumentState& document, const std::function<std::string()>& text,
                       bool closing);
    // The document's copy goes; it has none afterwards.
    void Drop(TDocumentState& document);
    // The copy taken over could not be read: it stays for the next start.
    // Answers where it is.
    std::string Leave(TDocumentState& document);
    std::string Leave(int key) { return store_.Leave(key); }
    // The copies of windows that are gone, under keys of this one.
    TRecoveryStore::TTakeOver TakeOver(const std::function<bool(const TRecoveredCopy&)>& accept);
    // True the first time it is asked: the folder's failure is said once.
    bool SayOffOnce();
    void RemoveAll() { store_.RemoveAll(); }

    const TRecoveryStore& Store() const { return store_; }

private:
    TRecoveryStore store_;
    int nextKey_ = 0;
    bool offSaid_ = false;
};

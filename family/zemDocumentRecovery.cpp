/*
 * Keeps each document's recovery key in step with the store and turns the store's answers into
 * outcomes for the caller. Write gives a document a key from nextKey_ on first use and clears its
 * stale mark only when the copy is written. Drop and Leave take the key away. TakeOver moves
 * nextKey_ past every copy taken over, so new keys do not meet old ones. offSaid_ lets the
 * folder's failure be said once.
 */
#include "zemDocumentRecovery.h"

#include <algorithm>

TDocumentRecovery::TWriteResult TDocumentRecovery::Write(TDocumentState& document,
                                                         const std::function<std::string()>& text,
                                                         bool closing) {
    // An unusable folder is said once, not at every pause.
    if (store_.Off().failed() && !closing)
        return {TWrite::Skipped, {}};
    // A key is taken only when a copy is tried, and it stays after a failed write, so the next try
    // goes under the same key.
    if (document.RecoveryKey < 0)
        document.RecoveryKey = nextKey_++;
    const TRecoveryEntry entry{document.FilePath, document.Name, document.Format, text()};
    const kiv::Status status = store_.Write(document.RecoveryKey, entry);
    if (status.ok()) {
        document.RecoveryStale = false;
        return {TWrite::Written, {}};
    }
    // The store is asked again after the write: a failure that turned the folder off is Off, not
    // Failed, except at a close.
    if (store_.Off().failed() && !closing)
        return {TWrite::Off, {}};
    return {TWrite::Failed, status.message()};
}

void TDocumentRecovery::Drop(TDocumentState& document) {
    if (document.RecoveryKey >= 0)
        store_.Remove(document.RecoveryKey);
    document.RecoveryKey = -1;
    document.RecoveryStale = false;
}

std::string TDocumentRecovery::Leave(TDocumentState& document) {
    const std::string where = store_.Leave(document.RecoveryKey);
    document.RecoveryKey = -1;
    return where;
}

TRecoveryStore::TTakeOver
TDocumentRecovery::TakeOver(const std::function<bool(const TRecoveredCopy&)>& accept) {
    TRecoveryStore::TTakeOver taken = store_.TakeOver(nextKey_, accept);
    // Example: nextKey_ 0 and copies under keys 3 and 7 give nextKey_ 8.
    for (const TRecoveredCopy& copy : taken.Copies)
        nextKey_ = std::max(nextKey_, copy.Key + 1);
    return taken;
}

bool TDocumentRecovery::SayOffOnce() {
    if (offSaid_)
        return false;
    offSaid_ = true;
    return true;
}

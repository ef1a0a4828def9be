/*
 * Take and Release both go through Set, which flips one owner's bit in a byte mask; Busy looks at
 * only three of the six owners.
 */
#include "zemEditLock.h"

void TEditLock::Take(TEditLockOwner owner) {
    Set(owner, true);
}

void TEditLock::Release(TEditLockOwner owner) {
    Set(owner, false);
}

void TEditLock::Set(TEditLockOwner owner, bool held) {
    const bool before = Held();
    if (held)
        owners_ |= Bit(owner);
    else
        owners_ &= static_cast<std::uint8_t>(~Bit(owner));
    // A second holder taking or giving back leaves Held unchanged, so OnChange stays silent.
    if (Held() != before && OnChange)
        OnChange(Held());
}

bool TEditLock::Busy() const {
    return HeldBy(TEditLockOwner::RunCopy) || HeldBy(TEditLockOwner::ReplaceAll) ||
           HeldBy(TEditLockOwner::Undo);
}

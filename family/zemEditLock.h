#pragma once

// Who holds a code tab's text against typing, and why. Each holder takes the
// lock under its own name and gives back only that, so that one ending does
// not free a text another still holds: the editor takes no typing while any
// holder has it. A reload from disk waits only for the holders that work on
// the text itself (a run copying it, a replace or an undo in slices), not for
// a view that is read-only or a text still loading.

#include <cstdint>
#include <functional>

enum class TEditLockOwner : std::uint8_t {
    Loading,      // the text is still coming (a long file, read or added in pieces)
    RunCopy,      // a run copies the text as it is
    ReplaceAll,   // "Replace all" works through the text in slices
    Undo,         // a compound edit is undone or redone in slices
    ReadOnlyView, // the user opened a read-only view
    Reloading,    // the file is read again to replace the text, edits and all
};

class TEditLock {
public:
    // Taking a lock one already holds, or giving back one not held, changes nothing.
    void Take(TEditLockOwner owner);
    void Release(TEditLockOwner owner);
    void Set(TEditLockOwner owner, bool held);

    bool Held() const { return owners_ != 0; }
    bool HeldBy(TEditLockOwner owner) const { return (owners_ & Bit(owner)) != 0; }
    // Someone works on the text now: replacing it must wait until they end.
    bool Busy() const;

    // Called after each change of Held(): the view takes or refuses typing.
    std::function<void(bool held)> OnChange;

private:
    static std::uint8_t Bit(TEditLockOwner owner) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(owner));
    }

    std::uint8_t owners_ = 0;
};

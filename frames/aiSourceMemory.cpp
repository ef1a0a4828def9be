/*
 * Provides a frame source base whose operations mostly answer zero, false or empty, and a memory
 * source that keeps frames in a fixed table of slots. GetFreim forwards to DoGetFreim. In the
 * memory source, DoGetFreim answers a slot's frame, or empty for an empty slot, and falls back to
 * a default frame for any id outside the table. Dispose and Clear empty the slot table by
 * disposing each frame it holds. New frame ids come from a wrapping 32-bit counter, and nothing is
 * stored when an id is issued.
 */
#include "aiSourceMemory.h"

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;

// TAISource ------------------------------------------------------------------------------

TAISource::TAISource(const Ptr<IAISource>& owner, std::int64_t id) : TAIObject(owner, id) {
}

void* TAISource::GetInterface(const kiv::Guid& iid) {
    if (iid == IAISource::IID)
        return static_cast<IAISource*>(this);
    return TAIObject::GetInterface(iid);
}

Result<bool> TAISource::Finalize() {
    return TAIObject::Finalize();
}

Result<bool> TAISource::Initialize() {
    return TAIObject::Initialize();
}

void TAISource::Dispose() {
    TAIObject::Dispose();
}

// The base reports that the lookup was not overridden and answers no frame; GetFreim only
// forwards, so the lookup rule lives here.
Ptr<IAIFreim> TAISource::DoGetFreim(std::int64_t) {
    Message(mcDatabase, mtError, TextNotOverridden, {"GetFreim"});
    return {};
}

Ptr<IAIFreim> TAISource::GetFreim(std::int64_t freimId) {
    return DoGetFreim(freimId);
}

std::int64_t TAISource::NewId() {
    const std::int64_t answer = NextId;
    // Wraps from the largest 32-bit value to the smallest, without overflow.
    NextId = static_cast<std::int32_t>(static_cast<std::uint32_t>(NextId) + 1u);
    return answer;
}

bool TAISource::ResetEntries() {
    // Marks the entries as not valid and drops them; the answer is always true.
    EntriesValid = 0;
    Entries.clear();
    return true;
}

bool TAISource::IsReady() {
    return true;
}

std::int64_t TAISource::GetCount() {
    return 0;
}

Ptr<TAI_Connects> TAISource::NewConnects() {
    // Each call makes a new, separate connects object.
    return kiv::Make<TAI_Connects>();
}

Ptr<IAIData> TAISource::GetFreimData(std::int64_t) {
    Message(mcDatabase, mtInfo, TextNotOverridden, {"GetFreimData"});
    return {};
}

kiv::TDateTime TAISource::ReservedDate(std::int64_t) {
    return 0;
}

std::int64_t TAISource::ReservedValue(std::int64_t) {
    return 0;
}

std::int64_t TAISource::GetFreimId(std::int32_t) {
    return 0;
}

std::int64_t TAISource::NewFreim(std::int64_t, std::int64_t) {
    Message(mcDatabase, mtError, TextNotOverridden, {"NewFreim"});
    return 0;
}

int TAISource::ReservedCheck(std::int64_t) {
    return 0;
}

void TAISource::ReservedAction(std::int64_t) {
}

int TAISource::ReservedQuery(std::int64_t) {
    return 0;
}

bool TAISource::ReservedTest(std::int64_t) {
    return false;
}

int TAISource::ReservedPair(std::int64_t, std::int64_t) {
    return 0;
}

std::int64_t TAISource::NewTypeFrame(const std::string&, std::int32_t) {
    return 0;
}

// TAISourceMemory ------------------------------------------------------------------------

TAISourceMemory::TAISourceMemory(const Ptr<IAISource>& owner, std::int64_t id)
    : TAISource(owner, id) {
    ObjectName = "Memory";
    // The default frame belongs to no source and has id 0; it answers every id outside the slot
    // table.
    DefaultFrame = kiv::Make<TAIFreim>(Ptr<IAISource>(), 0);
    // Every slot starts empty, so GetCount answers SlotCount, not the number of frames present.
    Frames.assign(SlotCount, nullptr);
    Message(mcDatabase, mtInfo, TextCreated);
}

Result<bool> TAISourceMemory::LoadConfigs(const Ptr<IXMLNode>&) {
    return SafeCall([&] {
        Message(mcDatabase, mtInfo, TextLoadingConfigs);
        // The node passed in is ignored; the base always receives an empty node.
        const bool answer = TAISource::LoadConfigs(Ptr<IXMLNode>()).get();
        if (answer)
            Message(mcDatabase, mtInfo, TextConfigsLoaded);
        return answer;
    });
}

Result<bool> TAISourceMemory::Initialize() {
    return SafeCall([&] {
        Message(mcGeneral, mtInfo, TextInitializing, {ClassName});
        const bool answer = TAISource::Initialize().get();
        if (answer)
            Message(mcDatabase, mtInfo, TextInitialized, {ClassName});
        else
            Message(mcGeneral, mtInfo, TextInitializeError, {ClassName});
        return answer;
    });
}

void TAISourceMemory::DisposeSlots() {
    // Take the table first: a frame's Dispose must not see half-removed slots.
    std::vector<TAIFreim*> frames;
    // After the swap Frames is empty, so GetCount answers 0 and every id then falls through to the
    // default frame.
    frames.swap(Frames);
    for (TAIFreim* frame : frames)
        if (frame)
            frame->Dispose();
}

void TAISourceMemory::Dispose() {
    DisposeSlots();
    // The default frame is disposed after the slots and before the base part.
    if (DefaultFrame)
        DefaultFrame->Dispose();
    TAISource::Dispose();
}

Result<bool> TAISourceMemory::Clear() {
    return SafeCall([&] {
        // The base part is cleared first; its answer is returned even though the slots are then
        // disposed.
        const bool answer = TAISource::Clear().get();
        DisposeSlots();
        return answer;
    });
}

Result<bool> TAISourceMemory::LoadFromXml(const Ptr<IXMLNode>&) {
    return false;
}

Ptr<IAIFreim> TAISourceMemory::DoGetFreim(std::int64_t freimId) {
    // With four slots, id 2 holding null answers empty, while ids -1 or 7 answer the default
    // frame.
    if (freimId >= 0 && freimId < static_cast<std::int64_t>(Frames.size())) {
        TAIFreim* frame = Frames[static_cast<std::size_t>(freimId)];
        return frame ? Ptr<IAIFreim>(frame) : Ptr<IAIFreim>();
    }
    return Ptr<IAIFreim>(DefaultFrame.get());
}

bool TAISourceMemory::IsReady() {
    return TAISource::IsReady();
}

std::int64_t TAISourceMemory::GetCount() {
    return static_cast<std::int64_t>(Frames.size());
}

std::int64_t TAISourceMemory::GetFreimId(std::int32_t index) {
    // An index out of range and an empty slot both answer 0, the same as a frame whose ID is 0.
    if (index < 0 || static_cast<std::size_t>(index) >= Frames.size())
        return 0;
    TAIFreim* frame = Frames[static_cast<std::size_t>(index)];
    return frame ? frame->ID : 0;
}

std::int64_t TAISourceMemory::NewFreim(std::int64_t, std::int64_t) {
    // Both arguments are ignored, and the issued id is not placed in any slot.
    return NewId();
}

std::int64_t TAISourceMemory::NewTypeFrame(const std::string&, std::int32_t) {
    // A type frame is just a new id.
    return NewFreim(1, 0);
}

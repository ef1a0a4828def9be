#pragma once

// Frame stores. TAISource is the abstract store: it keeps the identifier
// counter and answers every other query with a fixed value, reporting the
// operations that a real store must supply. TAISourceMemory is the in-memory
// store the workbench uses: a table of 1024 frame slots named "Memory".
//
// A store is itself a named frame, reached through IAIFreim and IAISource.
// Its reports go through its Message, so only its OnMessage sees them.

#include "aiBase.h"

#include <cstdint>
#include <string>
#include <vector>

class TAISource : public TAIObject, public virtual IAISource {
public:
    // A record of the store's entry cache.
    struct TEntry {
        std::int64_t ID = 0;
        std::int64_t Type = 0;
        friend bool operator==(const TEntry&, const TEntry&) = default;
    };

    kiv::Result<bool> Finalize() override;
    kiv::Result<bool> Initialize() override;
    void Dispose() override;

    // Operations of the store, in their declared order. Plain calls.
    virtual kiv::Ptr<IAIFreim> DoGetFreim(std::int64_t freimId);
    kiv::Ptr<IAIFreim> GetFreim(std::int64_t freimId) override;
    // Answers NextId and moves it on; the 32-bit counter wraps to its minimum.
    std::int64_t NewId() override;
    virtual bool ResetEntries();
    virtual bool IsReady();
    virtual std::int64_t GetCount();
    virtual kiv::Ptr<TAI_Connects> NewConnects();
    virtual kiv::Ptr<IAIData> GetFreimData(std::int64_t freimId);
    virtual kiv::TDateTime ReservedDate(std::int64_t freimId);
    virtual std::int64_t ReservedValue(std::int64_t freimId);
    virtual std::int64_t GetFreimId(std::int32_t index);
    virtual std::int64_t NewFreim(std::int64_t typeId, std::int64_t secondId);
    virtual int ReservedCheck(std::int64_t freimId);
    virtual void ReservedAction(std::int64_t freimId);
    virtual int ReservedQuery(std::int64_t freimId);
    virtual bool ReservedTest(std::int64_t freimId);
    virtual int ReservedPair(std::int64_t firstId, std::int64_t secondId);
    virtual std::int64_t NewTypeFrame(const std::string& typeName, std::int32_t value);

    std::int32_t NextId = 0;
    std::uint8_t EntriesValid = 0;
    std::vector<TEntry> Entries;

protected:
    // The store belongs to `owner` (none for a top-level store).
    explicit TAISource(const kiv::Ptr<IAISource>& owner = {}, std::int64_t id = 0);
    void* GetInterface(const kiv::Guid& iid) override;

    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

class TAISourceMemory : public TAISource {
public:
    static constexpr int SlotCount = 1024;
    static constexpr const char* ClassName = "TAISourceMemory";

    static constexpr const char* TextCreated = "Объект создан";
    static constexpr const char* TextLoadingConfigs = "Загрузка конфигураций";
    static constexpr const char* TextConfigsLoaded = "Конфигурации загружены";
    static constexpr const char* TextInitializing = "Инициализация обекта \"%s\"";
    static constexpr const char* TextInitialized = "Объект \"%s\" инициализирован";
    static constexpr const char* TextInitializeError = "Ошибка при инициализации объекта \"%s\"";

    // Loads from its own Configs; the argument is not used.
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> Initialize() override;
    void Dispose() override;
    // Clears the frame part, disposes the frames in the slots and removes every slot.
    kiv::Result<bool> Clear() override;
    // A store is not read from XML: answers false and changes nothing.
    kiv::Result<bool> LoadFromXml(const kiv::Ptr<IXMLNode>& node) override;

    // The frame in slot freimId (empty for an empty slot); the default frame
    // for an identifier outside the slots, negative ones included.
    kiv::Ptr<IAIFreim> DoGetFreim(std::int64_t freimId) override;
    bool IsReady() override;
    std::int64_t GetCount() override;
    std::int64_t GetFreimId(std::int32_t index) override;
    std::int64_t NewFreim(std::int64_t typeId, std::int64_t secondId) override;
    std::int64_t NewTypeFrame(const std::string& typeName, std::int32_t value) override;

    // Slot i holds the frame whose ID is i, or nothing. Not counted: the
    // frames belong to whoever placed them.
    std::vector<TAIFreim*> Frames;
    kiv::Ptr<TAIFreim> DefaultFrame; // owned; answers lookups outside the slots

protected:
    explicit TAISourceMemory(const kiv::Ptr<IAISource>& owner = {}, std::int64_t id = 0);

    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);

private:
    void DisposeSlots();
};

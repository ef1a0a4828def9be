#pragma once

// The small object layer that every interface of the system stands on:
// 128-bit identifiers, status codes, the framework's error class, intrusive
// reference counting with a counted-reference pointer, interface lookup by
// identifier, and the safe-call convention (trap every error inside an
// operation, hand back a failure status carrying the message; the caller
// raises it again with Check/get).

#include <atomic>
#include <compare>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace kiv {

// A 128-bit identifier, written as a constant like {0x1234..., 0x..., ...}.
struct Guid {
    std::uint32_t d1 = 0;
    std::uint16_t d2 = 0;
    std::uint16_t d3 = 0;
    std::uint8_t d4[8] = {};

    friend constexpr bool operator==(const Guid& a, const Guid& b) {
        if (a.d1 != b.d1 || a.d2 != b.d2 || a.d3 != b.d3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.d4[i] != b.d4[i])
                return false;
        return true;
    }
    bool IsNull() const { return *this == Guid{}; }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string ToString() const;
    static std::optional<Guid> FromString(std::string_view text);
};

// Status codes of the safe-call convention. Negative values are failures.
using HResult = std::int32_t;
inline constexpr HResult S_Ok = 0;
inline constexpr HResult S_False = 1;
inline constexpr HResult E_Unexpected = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult E_NotImpl = static_cast<HResult>(0x80004001);
inline constexpr HResult E_NoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult E_Pointer = static_cast<HResult>(0x80004003);
inline constexpr HResult E_Fail = static_cast<HResult>(0x80004005);
inline constexpr HResult E_InvalidArg = static_cast<HResult>(0x80070057);

constexpr bool Succeeded(HResult hr) {
    return hr >= 0;
}
constexpr bool Failed(HResult hr) {
    return hr < 0;
}

// The framework's error class. Carries a status code and a name so that an
// error raised again from a failure status keeps the code and name it came
// with. The name is the error's name for peers (a bus error name such as
// "org.zem.Tasks.Error.TextTooLong"), empty for an unnamed failure; the
// message is the text alone.
class EKivError : public std::runtime_error {
public:
    explicit EKivError(const std::string& message, HResult code = E_Fail, std::string name = {})
        : std::runtime_error(message), code_(code), name_(std::move(name)) {}
    HResult Code() const { return code_; }
    const std::string& Name() const { return name_; }
    // Name of the error's class, as reported by the automation layer.
    virtual const char* ClassName() const { return "EKivError"; }

private:
    HResult code_;
    std::string name_;
};

// A failure status with its message and name (see EKivError), or success.
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status Ok() { return {}; }
    static Status Fail(std::string message, HResult code = E_Unexpected, std::string name = {}) {
        Status s;
        s.code_ = code < 0 ? code : E_Unexpected;
        s.message_ = std::move(message);
        s.name_ = std::move(name);
        return s;
    }
    bool ok() const { return Succeeded(code_); }
    bool failed() const { return Failed(code_); }
    HResult code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::string& name() const { return name_; }
    // The failure as a person reads it: "name: message" for a named one.
    std::string Described() const { return name_.empty() ? message_ : name_ + ": " + message_; }
    // Raises the failure again as an error; does nothing on success.
    void Check() const {
        if (failed())
            throw EKivError(message_, code_, name_);
    }

private:
    HResult code_ = S_Ok;
    std::string message_;
    std::string name_;
};

// A result value of a safe operation: the value, or a failure status.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status failure) : status_(std::move(failure)) {}
    bool ok() const { return status_.ok(); }
    bool failed() const { return status_.failed(); }
    const Status& status() const { return status_; }
    // The value; a failure status is raised again as an error.
    T get() const& {
        status_.Check();
        return *value_;
    }
    T get() && {
        status_.Check();
        return std::move(*value_);
    }
    // The value, or the fallback on failure (the failure is swallowed).
    T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

private:
    std::optional<T> value_;
    Status status_;
};

// Turns the error in flight into a failure status, keeping the code and name
// of an EKivError. Used inside catch blocks.
Status StatusFromCurrentException();

// An error as a person reads it: "name: message" for a named EKivError, else
// its message.
std::string Described(const std::exception& error);

// Runs an operation and traps every error: the safe-call convention.
// f returns void (gives Status) or a value T (gives Result<T>).
template <class F> auto SafeCall(F&& f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        try {
            std::forward<F>(f)();
            return Status::Ok();
        } catch (...) {
            return StatusFromCurrentException();
        }
    } else {
        try {
            return Result<R>(std::forward<F>(f)());
        } catch (...) {
            return Result<R>(StatusFromCurrentException());
        }
    }
}

// The base of every interface: interface lookup and reference counting.
class IInterface {
public:
    static constexpr Guid IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Answers the interface with the given identifier, counted, or E_NoInterface.
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IInterface() = default;
};

// A counted reference to an interface or class. Copying adds a reference,
// dropping the pointer releases it.
template <class T> class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Takes a new reference to p.
    Ptr(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    Ptr(const Ptr& o) : Ptr(o.p_) {}
    Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(const Ptr<U>& o) : Ptr(static_cast<T*>(o.get())) {}
    ~Ptr() { reset(); }
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // Adopts a reference that was already counted for us.
    static Ptr Adopt(T* p) {
        Ptr r;
        r.p_ = p;
        return r;
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const Ptr& a, const Ptr& b) { return a.p_ == b.p_; }
    friend bool operator==(const Ptr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Interface lookup by identifier: the counted interface I of obj, or empty.
template <class I, class T> Ptr<I> Supports(T* obj) {
    if (!obj)
        return {};
    void* out = nullptr;
    if (Failed(obj->QueryInterface(I::IID, &out)) || !out)
        return {};
    return Ptr<I>::Adopt(static_cast<I*>(out));
}
template <class I, class T> Ptr<I> Supports(const Ptr<T>& obj) {
    return Supports<I>(obj.get());
}

// The reference-counted implementation base. The counter starts at one while
// the object is being built (so that set-up code can hand out references
// safely) and drops back after AfterConstruction. Create objects with Make.
// When the last reference goes, BeforeDestruction runs with full virtual
// dispatch, then the object is deleted.
class TInterfacedObject : public virtual IInterface {
public:
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

    HResult QueryInterface(const Guid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    std::uint32_t RefCount() const { return refs_.load(); }

    // Runs after the constructor; descendants do set-up that needs a complete object.
    virtual void AfterConstruction() {}
    // Runs before the destructor while the object is still whole.
    virtual void BeforeDestruction() {}

protected:
    TInterfacedObject() = default;
    virtual ~TInterfacedObject() = default;
    // Answers the (uncounted) interface pointer for iid, or nullptr. Each class
    // adds the interfaces it implements and falls back to its base.
    virtual void* GetInterface(const Guid& iid);

private:
    template <class T, class... A> friend Ptr<T> Make(A&&... args);
    // Frees an object whose after-construction step failed.
    static void DeleteUnfinished(TInterfacedObject* obj) { delete obj; }
    std::atomic<std::uint32_t> refs_{1};
};

// Builds an object, runs its after-construction step and answers the one
// counted reference. An error in the after-construction step frees the object
// and propagates.
template <class T, class... A> Ptr<T> Make(A&&... args) {
    T* obj = new T(std::forward<A>(args)...);
    try {
        obj->AfterConstruction();
    } catch (...) {
        TInterfacedObject::DeleteUnfinished(obj);
        throw;
    }
    obj->refs_.fetch_sub(1); // the construction guard reference
    return Ptr<T>(obj);
}

// The re-entrant lock of the platform (a critical section).
using TCriticalSection = std::recursive_mutex;

} // namespace kiv

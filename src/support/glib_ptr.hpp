#pragma once
// Owning handles for values GLib and the libraries built on it hand out: each frees its value
// with the library's own release function when it goes.
#include <glib-object.h>

#include <utility>

namespace tavrin {

/// Owns one value of type `T` (or none) and frees it with `Free`.
template <class T, auto Free>
class GPtr {
public:
    /// Holds nothing.
    GPtr() noexcept = default;
    /// Takes over `value`, which may be null.
    explicit GPtr(T* value) noexcept : value_(value) {}
    GPtr(const GPtr&) = delete;
    GPtr& operator=(const GPtr&) = delete;
    /// Takes over what `other` holds and leaves it empty.
    GPtr(GPtr&& other) noexcept : value_(other.release()) {}
    /// Frees the held value and takes over what `other` holds.
    GPtr& operator=(GPtr&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~GPtr() { reset(); }

    /// The held value, or null.
    T* get() const noexcept { return value_; }
    T* operator->() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }

    /// Gives the value up without freeing it and returns it.
    T* release() noexcept { return std::exchange(value_, nullptr); }
    /// Frees the held value and holds `value` instead.
    void reset(T* value = nullptr) noexcept {
        if (T* old = std::exchange(value_, value)) Free(old);
    }
    /// Frees the held value and returns the slot for an out parameter to fill.
    T** out() noexcept {
        reset();
        return &value_;
    }

private:
    T* value_ = nullptr;
};

/// A GObject (or subclass) reference.
template <class T>
using GObjectPtr = GPtr<T, g_object_unref>;
using GErrorPtr = GPtr<GError, g_error_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
/// A string GLib allocated.
using GCharPtr = GPtr<char, g_free>;

}  // namespace tavrin

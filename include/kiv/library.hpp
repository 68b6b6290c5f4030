/// @file
/// kiv/library.hpp: kiv::Library, a scoped reference to the started library
/// (net_kiv_sdk_init on the first, net_kiv_sdk_exit when the last goes).
#ifndef KIV_LIBRARY_HPP
#define KIV_LIBRARY_HPP

#include <kiv/detail/language.hpp>

#include <mutex>

#include <kiv_sdk.h>

namespace kiv {

/// A scoped reference to the started library. The first Library calls
/// net_kiv_sdk_init, the last one destroyed calls net_kiv_sdk_exit; create as
/// many as convenient (every Device holds one of its own, so the library stays
/// up while any Device lives). ok() tells whether the start succeeded.
class Library {
public:
    /// Starts the library unless another Library holds it.
    Library() : started_(acquire()) {}
    /// Another reference to the library.
    Library(const Library&) : started_(acquire()) {}
    /// Each Library holds its own reference: nothing changes.
    Library& operator=(const Library&) { return *this; }
    /// The last Library stops the library.
    ~Library()
    {
        if (started_) release();
    }

    /// Whether the library started (net_kiv_sdk_init succeeded).
    bool ok() const { return started_; }
    /// ok().
    explicit operator bool() const { return started_; }
    /// NET_KIV_SDK_VERSION of the library in use; needs no start.
    static int version() { return net_kiv_sdk_version(); }

private:
    struct Shared {
        std::mutex mutex;
        int holders = 0;
    };
    static Shared& shared()
    {
        static Shared state;
        return state;
    }
    static bool acquire()
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.holders == 0 && net_kiv_sdk_init() != 1) return false;
        ++s.holders;
        return true;
    }
    static void release()
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (--s.holders == 0) net_kiv_sdk_exit();
    }

    bool started_;
};

}  // namespace kiv

#endif  // KIV_LIBRARY_HPP

// kiv/detail/exceptions.hpp: whether the host builds with exceptions, and the
// guard that keeps a host handler's exception off the library's threads.
#ifndef KIV_DETAIL_EXCEPTIONS_HPP
#define KIV_DETAIL_EXCEPTIONS_HPP

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define KIV_HPP_EXCEPTIONS 1
#else
#define KIV_HPP_EXCEPTIONS 0
#endif

namespace kiv {
namespace detail {

// Calls a host handler; an exception must not reach the library's thread.
template <class Fn>
bool call_guarded(Fn&& fn)
{
#if KIV_HPP_EXCEPTIONS
    try {
        fn();
        return true;
    } catch (...) {
        return false;
    }
#else
    fn();
    return true;
#endif
}

}  // namespace detail
}  // namespace kiv

#endif  // KIV_DETAIL_EXCEPTIONS_HPP

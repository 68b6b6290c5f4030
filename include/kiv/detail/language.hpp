// kiv/detail/language.hpp: the C++ layer needs C++17 (std::variant,
// std::optional, inline variables); below it a host would see pages of errors
// from the standard library instead of the one thing to change.
#ifndef KIV_DETAIL_LANGUAGE_HPP
#define KIV_DETAIL_LANGUAGE_HPP

// MSVC keeps __cplusplus at 199711L unless /Zc:__cplusplus is given.
#if defined(_MSVC_LANG)
#define KIV_HPP_LANGUAGE _MSVC_LANG
#else
#define KIV_HPP_LANGUAGE __cplusplus
#endif

#if KIV_HPP_LANGUAGE < 201703L
#error \
    "the kiv C++ layer (kiv/kiv.hpp) needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17), or link the CMake target kiv_sdk::kiv_sdk, which asks for it"
#endif

#endif

// The guard around every entry point that GLib, GTK, GIO or WebKit calls:
// an exception thrown by our code must not unwind into C frames (that would
// end the process). It is caught, reported in one line on standard error,
// and the entry point returns a fallback value; where the caller waits for an
// answer (a script message, a scheme request) the fallback gives one.
#pragma once

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

namespace pondhaven::plateforme {

namespace detail {

inline void signaler_exception(const char* rappel, const char* quoi) noexcept {
    std::fprintf(stderr, "[rappel] %s : exception : %s\n", rappel, quoi);
    std::fflush(stderr);
}

// Runs the fallback itself under the same rule: it may not throw either.
template <class Repli>
auto repli_sans_exception(const char* rappel, Repli& repli) noexcept -> std::invoke_result_t<Repli&> {
    using Valeur = std::invoke_result_t<Repli&>;
    try {
        return repli();
    } catch (...) {
        signaler_exception(rappel, "dans la reponse de secours");
        if constexpr (!std::is_void_v<Valeur>) return Valeur{};
    }
}

}  // namespace detail

// Runs `corps()`; on an exception, reports it and returns `repli()`, whose
// type is that of `corps()`.
template <class Corps, class Repli>
auto garde_rappel(const char* rappel, Corps&& corps, Repli&& repli) noexcept -> std::invoke_result_t<Corps&> {
    static_assert(std::is_same_v<std::invoke_result_t<Corps&>, std::invoke_result_t<Repli&>>,
                  "la reponse de secours doit avoir le type du rappel");
    try {
        return corps();
    } catch (const std::exception& e) {
        detail::signaler_exception(rappel, e.what());
    } catch (...) {
        detail::signaler_exception(rappel, "inconnue");
    }
    return detail::repli_sans_exception(rappel, repli);
}

// The same for a body whose fallback is the value-initialised result
// (nothing, FALSE, a null pointer).
template <class Corps>
auto garde_rappel(const char* rappel, Corps&& corps) noexcept -> std::invoke_result_t<Corps&> {
    using Valeur = std::invoke_result_t<Corps&>;
    return garde_rappel(rappel, std::forward<Corps>(corps), []() -> Valeur {
        if constexpr (!std::is_void_v<Valeur>) return Valeur{};
    });
}

}  // namespace pondhaven::plateforme

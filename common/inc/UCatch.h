// The catch sequence every guarded operation uses, written once.
//
// Order and log texts (each line level 1, written only when the log level is above 0):
//   1. UBreakException        nothing logged                                  -> 0
//   2. UException e           "EXCEPTION caught: <label>"; e copied to own    -> e's code
//   3. std::exception e       "<label>, <what>"                               -> -1
//   4. forced unwind          "EXCEPTION caught (forced stack unwind), <label>", function
//                             field = the bare operation name                 -> rethrown
//   5. anything else          "EXCEPTION caught: <label>"; own gets <label>   -> -1
// Every line carries this source file's tag and the line of the catch site.
//
// Two ways to use it:
//     return UGuard(UCATCH_SITE("UList::deleteObjects() - EXCEPTION", "deleteObjects"), &own,
//                   [&] { ...; return 0; });
// or, where the body does not fit a lambda:
//     try { ... } catch (...) { rc = UCatchCurrent(UCATCH_SITE(label, name), &own); }
#ifndef TRELK_UCATCH_H
#define TRELK_UCATCH_H

#include <type_traits>
#include <utility>

#include "UException.h"

/// Where a catch sequence stands and how it names itself.
struct UCatchSite
{
    const char* label;  ///< the operation's label, e.g. "UList::addObject - EXCEPTION"
    const char* name;   ///< the operation's bare name, e.g. "addObject"
    const char* path;   ///< source path (__FILE__); logged as "/" and its base name
    int line;           ///< line of the catch sequence
};

#define UCATCH_SITE(label, name) (::UCatchSite{(label), (name), __FILE__, __LINE__})

/// Handles the exception in flight (call it only inside a catch handler) in the fixed order
/// above and answers the code the operation returns: 0, the UException's code, or -1.
/// `own`, when not null, receives the caught UException, or the label for an unknown one.
/// A forced unwind (thread cancellation) is logged and rethrown.
int UCatchCurrent(const UCatchSite& site, UException* own);

/// Inside a catch handler: whether the exception in flight is the unwinding of a cancelled
/// thread, which must always be rethrown.
bool UIsForcedUnwindInFlight();

/// Runs `body` under the catch sequence. Answers what `body` returns (0 for a void body),
/// or UCatchCurrent's answer when it throws.
template <class Body>
int UGuard(const UCatchSite& site, UException* own, Body&& body)
{
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            std::forward<Body>(body)();
            return 0;
        } else {
            return static_cast<int>(std::forward<Body>(body)());
        }
    } catch (...) {
        return UCatchCurrent(site, own);
    }
}

#endif  // TRELK_UCATCH_H

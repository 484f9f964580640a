// Strict reading of RFC 3339 date-times ("2024-05-01T12:30:00Z",
// "2024-05-01T12:30:00.25+02:00"), as the update feed writes "pub_date".
#pragma once

#include <cstdint>
#include <string_view>

#include "common/resultat.hpp"

namespace pondhaven {

// Seconds since the Unix epoch (UTC) of the date-time `texte`, which must be
// exactly one RFC 3339 "date-time": full date, "T" (or "t"), time with
// seconds, an optional fraction of at least one digit, and "Z" (or "z") or a
// numeric offset. Days are checked against the month and leap years; a leap
// second (":60") is accepted and counted as the next second. Nothing may
// stand around it.
Resultat<std::int64_t> lire_rfc3339(std::string_view texte);

}  // namespace pondhaven

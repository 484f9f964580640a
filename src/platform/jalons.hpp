// Milestones for the start-up benchmark (bench/socle) and the end-to-end
// tests (a window's loads, the channel's refusals): each one a line "name
// microseconds-since-the-epoch" appended to the file named by
// PONDHAVEN_BANC_JALONS. Only the test build (PONDHAVEN_AUTOMATISATION)
// has them; in the shipped program jalon() is empty and the variable is
// never read.
#pragma once

#include <string_view>

namespace pondhaven::plateforme {

#ifdef PONDHAVEN_AUTOMATISATION
void jalon(std::string_view nom);
#else
inline void jalon(std::string_view) {}
#endif

}  // namespace pondhaven::plateforme

// The build's date and time in the converter's banner form, "Wed Jun 12 11:40:08 1996".
#pragma once

#include <string>

namespace modconv {

// Turns the compiler's date ("Jun 12 1996", day padded with a space) and time ("11:40:08") into the
// banner form, with the weekday worked out from the date. Unreadable input comes back as it stands.
std::string bannerDate(const char* date, const char* time);

}  // namespace modconv

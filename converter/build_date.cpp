/*
 * Splits the date text into fields, turns the month name into a number by its place in a packed
 * string, and computes the weekday from that.
 */
#include "build_date.h"

#include <cstdio>
#include <cstring>

namespace modconv {

namespace {

// Day of the week, 0 = Sunday, of a date in the Gregorian calendar.
int weekday(int year, int month, int day) {
    static const int offset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the previous year, so a leap day affects only later dates.
    if (month < 3) year -= 1;
    // 12 June 1996: 1996 + 499 - 19 + 4 + 3 + 12 = 2495, remainder 3, Wednesday.
    return (year + year / 4 - year / 100 + year / 400 + offset[month - 1] + day) % 7;
}

}  // namespace

std::string bannerDate(const char* date, const char* time) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const char days[] = "SunMonTueWedThuFriSat";
    char mon[4] = {};
    int day = 0;
    int year = 0;
    if (std::sscanf(date, "%3s %d %d", mon, &day, &year) != 3) return std::string(date) + " " + time;
    const char* at = std::strstr(months, mon);
    // A match off a multiple of three straddles two names, as "anF" does.
    if (!at || (at - months) % 3 != 0 || day < 1 || day > 31) return std::string(date) + " " + time;
    int month = int(at - months) / 3 + 1;
    char out[64];
    std::snprintf(out, sizeof out, "%.3s %.3s %2d %s %d", days + 3 * weekday(year, month, day), mon, day,
                  time, year);
    return out;
}

}  // namespace modconv

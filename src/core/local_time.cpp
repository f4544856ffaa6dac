/*
 * Formats the current local time as zero-padded text.
 */
#include "core/local_time.h"

#include <cstdio>
#include <ctime>

namespace vesk {

std::string localTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace vesk

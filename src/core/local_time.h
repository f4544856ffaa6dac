// The local time as the console lines and log entries show it.
#pragma once

#include <string>

namespace vesk {

// The local time as "YYYY/MM/DD hh:mm:ss".
std::string localTimeStamp();

}  // namespace vesk

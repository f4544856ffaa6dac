// Where the readers find the host's files. The environment is read anew at
// every call; an empty value counts as unset. No other code holds a literal
// "/proc": that is what lets every reader run on a fixture tree.
#pragma once

#include <string>
#include <string_view>

namespace vesk::hoststats {

// Lexical path cleaning: doubled slashes, trailing slashes, "." and ".."
// elements resolved without touching the file system.
std::string cleanPath(std::string_view path);

// root + "/" + name, cleaned.
std::string joinPath(std::string_view root, std::string_view name);

std::string procRoot();  // HOST_PROC, else "/proc"
std::string sysRoot();   // HOST_SYS,  else "/sys"
std::string etcRoot();   // HOST_ETC,  else "/etc"
std::string devRoot();   // HOST_DEV,  else "/dev"

inline std::string procPath(std::string_view name) { return joinPath(procRoot(), name); }
inline std::string sysPath(std::string_view name) { return joinPath(sysRoot(), name); }
inline std::string etcPath(std::string_view name) { return joinPath(etcRoot(), name); }
inline std::string devPath(std::string_view name) { return joinPath(devRoot(), name); }

}  // namespace vesk::hoststats

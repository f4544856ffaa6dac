#include "stat/get_stat.h"

namespace vesk::stat {

// Interim: the snapshot readers are not assembled yet; answer with a clear
// error rather than made-up figures.
Result<json::Value> GetStat() { return Error{"status snapshot not available in this build"}; }

}  // namespace vesk::stat

/*
 * Copies each field of a host reading into a JSON record without testing or converting it, so an
 * empty or zero field is still written.
 */
#include "stat/host_json.h"

namespace vesk::stat {

json::Value hostInfoJson(const hoststats::HostInfo& info) {
    json::Value v = json::Value::record();
    v.set("hostname", info.hostname);
    v.set("uptime", info.uptime);
    v.set("bootTime", info.bootTime);
    v.set("procs", info.procs);
    v.set("os", info.os);
    v.set("platform", info.platform);
    v.set("platformFamily", info.platformFamily);
    v.set("platformVersion", info.platformVersion);
    v.set("kernelVersion", info.kernelVersion);
    v.set("kernelArch", info.kernelArch);
    v.set("virtualizationSystem", info.virtualizationSystem);
    v.set("virtualizationRole", info.virtualizationRole);
    // The one key that differs from its field name: all lower case, against hostID.
    v.set("hostid", info.hostID);
    return v;
}

}  // namespace vesk::stat

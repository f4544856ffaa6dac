/*
 * Turns the memory and swap readings into two separate JSON records by plain copying: nothing is
 * computed or scaled here, so units pass through as the readers left them. GetStat puts the
 * results under "virtual" and "swap" in "mem".
 */
#include "stat/memory_json.h"

namespace vesk::stat {

json::Value virtualMemoryJson(const hoststats::VirtualMemory& m) {
    auto v = json::Value::record();
    v.set("total", m.total);
    v.set("available", m.available);
    v.set("used", m.used);
    // The only key in this record with a capital; the others are all lower case even where the
    // field is not, as in writeBack to "writeback".
    v.set("usedPercent", m.usedPercent);
    v.set("free", m.free);
    v.set("active", m.active);
    v.set("inactive", m.inactive);
    v.set("wired", m.wired);
    v.set("laundry", m.laundry);
    v.set("buffers", m.buffers);
    v.set("cached", m.cached);
    v.set("writeback", m.writeBack);
    v.set("dirty", m.dirty);
    v.set("writebacktmp", m.writeBackTmp);
    v.set("shared", m.shared);
    v.set("slab", m.slab);
    v.set("sreclaimable", m.sreclaimable);
    v.set("sunreclaim", m.sunreclaim);
    v.set("pagetables", m.pageTables);
    v.set("swapcached", m.swapCached);
    v.set("commitlimit", m.commitLimit);
    v.set("committedas", m.committedAS);
    v.set("hightotal", m.highTotal);
    v.set("highfree", m.highFree);
    v.set("lowtotal", m.lowTotal);
    v.set("lowfree", m.lowFree);
    // Taken from the memory reading, not from the SwapMemory that swapMemoryJson writes, so the
    // snapshot carries swap totals from two separate reads.
    v.set("swaptotal", m.swapTotal);
    v.set("swapfree", m.swapFree);
    v.set("mapped", m.mapped);
    v.set("vmalloctotal", m.vmallocTotal);
    v.set("vmallocused", m.vmallocUsed);
    v.set("vmallocchunk", m.vmallocChunk);
    v.set("hugepagestotal", m.hugePagesTotal);
    v.set("hugepagesfree", m.hugePagesFree);
    v.set("hugepagesize", m.hugePageSize);
    return v;
}

json::Value swapMemoryJson(const hoststats::SwapMemory& s) {
    auto v = json::Value::record();
    v.set("total", s.total);
    v.set("used", s.used);
    v.set("free", s.free);
    v.set("usedPercent", s.usedPercent);
    v.set("sin", s.sin);
    v.set("sout", s.sout);
    v.set("pgin", s.pgIn);
    v.set("pgout", s.pgOut);
    v.set("pgfault", s.pgFault);
    v.set("pgmajfault", s.pgMajFault);
    return v;
}

}  // namespace vesk::stat

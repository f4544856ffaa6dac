// Standard output of the code under test, through a temporary file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace vesk::stat::testing {

// Sends file descriptor 1 to a temporary file until text() is called.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        char name[] = "/tmp/vesk-stdout-XXXXXX";
        file_ = ::mkstemp(name);
        ::unlink(name);
        saved_ = ::dup(1);
        ::dup2(file_, 1);
    }
    ~StdoutCapture() {
        restore();
        ::close(file_);
    }
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        ::lseek(file_, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(file_, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace vesk::stat::testing

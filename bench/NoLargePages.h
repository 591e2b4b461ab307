#pragma once
// The reference for work that asks for large pages deep inside (a decode's
// bitmap, a filter's output): the same work with the process's large pages
// turned off while this is held. On a system that gives large pages only
// where asked (the common mode), that is what a block that never asked for
// them gets.
#include <sys/prctl.h>

class NoLargePages {
public:
    explicit NoLargePages(bool off = true) : off_(off) {
        if (off_) prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    }
    ~NoLargePages() {
        if (off_) prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
    NoLargePages(const NoLargePages&) = delete;
    NoLargePages& operator=(const NoLargePages&) = delete;

private:
    bool off_;
};

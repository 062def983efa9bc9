// Operating-system services: processor time, the date, sleeping, and a child
// process fed through a pipe (never through a shell).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace korva {

double cpu_seconds();  // processor time of this process
// Processor time of the calling thread: what one point of a loop on several
// threads took, read without the process-wide clock, which sums every
// thread's time under a lock the other threads wait for.
double thread_cpu_seconds();

struct Date { int day, month, year; };
Date today();

void sleep_seconds(double s);

// A child started from an argument vector (searched on PATH) with a pipe as
// its standard input.  The parent never waits on it except in close(), which
// closes the pipe and reaps the child if it has already exited.
class PipeChild {
public:
    PipeChild() = default;
    ~PipeChild();
    PipeChild(const PipeChild&) = delete;
    PipeChild& operator=(const PipeChild&) = delete;
    // Every output file and the report are written out first (see
    // flush_outputs in common/frame.h), so the child finds them complete.
    // False if the program cannot be started (not found, spawn error).
    bool start(const std::vector<std::string>& argv);
    bool running() const { return in_ != nullptr; }
    std::FILE* in() const { return in_; }  // write commands here
    void close(bool wait_for_exit = false);
private:
    std::FILE* in_ = nullptr;
    int pid_ = -1;
};

}  // namespace korva

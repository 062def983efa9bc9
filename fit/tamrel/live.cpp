// Live gnuplot windows: gnuplot is started from an argument vector with an
// anonymous pipe as its standard input; the commands are written into the
// pipe and the pipe is closed, so gnuplot reads them and keeps its window
// (-p) while the run goes on.  No shell and no named pipe are involved.
#include "common/fmt.h"
#include "fit/tamrel/outfiles.h"

namespace korva::tamrel {

std::FILE* LiveDisplay::open() {
    if (warned_) return nullptr;
    if (!child_.start(argv)) {
        warned_ = true;
        korva::print_listed({" *** WARNING! gnuplot could not be started: no live display"});
        return nullptr;
    }
    return child_.in();
}

void LiveDisplay::close() {
    if (!child_.running()) return;
    std::fflush(child_.in());
    child_.close(wait_for_exit);
    if (pause > 0) korva::sleep_seconds(pause);
}

}  // namespace korva::tamrel

// Points where tests make memory or a thread start run out on purpose, to see each answered as
// such. Nothing in the program arms them; unarmed, a pass costs one relaxed load.
#pragma once

#include <climits>
#include <thread>
#include <utility>

namespace lumadoc::fault {

enum class Point : unsigned {
    page_text,     // the text library reads a page
    pdf_writer,    // the PDF writer is set up and writes
    read_back,     // a written PDF is read back
    thread_start,  // a thread of ours starts
    count_,
};

// The passes of `point` after the first `skip` fail, `times` of them; the rest pass again.
void arm(Point point, unsigned skip = 0, unsigned times = UINT_MAX);
void disarm(Point point);
// True when this pass of `point` is to fail.
bool fails(Point point);
// Throws std::bad_alloc, as an allocation that failed here would, when this pass is to fail.
void may_run_out(Point point);

// Every thread of ours starts here: an armed thread_start refuses it as the system does when
// memory or the thread limit runs out (std::system_error, "Resource temporarily unavailable").
void may_refuse_thread();
template <class F>
std::thread start_thread(F&& f) {
    may_refuse_thread();
    return std::thread(std::forward<F>(f));
}

}  // namespace lumadoc::fault

#include "fault_point.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>

namespace lumadoc::fault {

namespace {

struct Armed {
    std::atomic<bool> on{false};
    unsigned skip = 0;
    unsigned times = 0;
};

std::array<Armed, static_cast<size_t>(Point::count_)> points;
std::mutex points_mutex;  // taken only while a point is armed

Armed& at(Point p) { return points[static_cast<size_t>(p)]; }

}  // namespace

void arm(Point point, unsigned skip, unsigned times) {
    std::lock_guard lock(points_mutex);
    Armed& a = at(point);
    a.skip = skip;
    a.times = times;
    a.on.store(true);
}

void disarm(Point point) {
    std::lock_guard lock(points_mutex);
    at(point).on.store(false);
}

bool fails(Point point) {
    Armed& a = at(point);
    if (!a.on.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(points_mutex);
    if (!a.on.load()) return false;
    if (a.skip > 0) {
        --a.skip;
        return false;
    }
    if (a.times == 0) return false;
    --a.times;
    return true;
}

void may_run_out(Point point) {
    if (fails(point)) throw std::bad_alloc();
}

void may_refuse_thread() {
    if (fails(Point::thread_start))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace lumadoc::fault

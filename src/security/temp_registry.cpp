#include "security/temp_registry.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <cstdio>
#include <unistd.h>
#include <unordered_set>

namespace lumadoc::security {

namespace {

// Creating, renaming and deleting happen under the lock, so the quit's sweep never runs between
// a file's creation and its record, or between a rename and forgetting it.
struct Registry {
    std::mutex mutex;
    std::unordered_set<std::string> paths;
    bool stopped = false;
};

Registry& registry() {
    static auto* r = new Registry();  // never destroyed: writers may still run at exit
    return *r;
}

}  // namespace

int open_temp_file(const std::string& path, int flags, mode_t mode) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.stopped) {
        errno = ECANCELED;
        return -1;
    }
    int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0) {
        try {
            r.paths.insert(path);
        } catch (...) {
            ::close(fd);
            ::unlink(path.c_str());
            errno = ENOMEM;
            return -1;
        }
    }
    return fd;
}

int rename_temp_file(const std::string& path, const std::string& target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // After a stop the file is gone, so the rename fails and nothing half-done is put in place.
    if (::rename(path.c_str(), target.c_str()) != 0) return -1;
    r.paths.erase(path);
    return 0;
}

void remove_temp_file(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.paths.erase(path) > 0) ::unlink(path.c_str());
}

void stop_temp_files() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.stopped = true;
    for (const std::string& path : r.paths) ::unlink(path.c_str());
    r.paths.clear();
}

void resume_temp_files() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.stopped = false;
}

}  // namespace lumadoc::security

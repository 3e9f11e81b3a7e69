// The temporary files of atomic writes still in flight, so that a normal quit removes them and
// puts nothing half-done in place. The calls stand in for open(2), rename(2) and unlink(2) on a
// temporary file and answer the same way (-1 with errno on failure).
#pragma once

#include <string>
#include <sys/types.h>

namespace lumadoc::security {

// Creates the file and records it, in one step against a quit. Refused with ECANCELED once a quit
// has begun.
int open_temp_file(const std::string& path, int flags, mode_t mode);
// Puts a recorded file in place and forgets it; fails once a quit has begun (the file is gone).
int rename_temp_file(const std::string& path, const std::string& target);
// Deletes a recorded file and forgets it; a file the quit already removed is left alone.
void remove_temp_file(const std::string& path);

// At a normal quit: deletes every recorded file; from now on no temporary file is created or
// renamed, so writes still running end without leaving anything.
void stop_temp_files();
// After a stop that did not end the process (a restart that failed).
void resume_temp_files();

}  // namespace lumadoc::security

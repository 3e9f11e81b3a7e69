// Whole-file reads and sizes, with errors as IO_ERROR.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lumadoc {

// Reads a whole file (reserved at its size).
Result<std::string> read_whole_file(std::string_view path);
Result<uint64_t> file_size_of(std::string_view path);

}  // namespace lumadoc

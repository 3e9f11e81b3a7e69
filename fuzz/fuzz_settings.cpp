// The settings file reader on arbitrary text: defaults or a record, never a crash.
#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = lumadoc::parse_settings_file_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r) (void)lumadoc::settings_pretty_text(*r);
    return 0;
}

#include "library_memory.hpp"

#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

namespace lumadoc {

bool says_out_of_memory(std::string_view library_text) {
    return library_text.find("std::bad_alloc") != std::string_view::npos;
}

bool warned_out_of_memory(QPDF& doc) {
    if (doc.numWarnings() == 0) return false;
    // Read only by taking them: they are handed back in order.
    const std::vector<QPDFExc> all = doc.getWarnings();
    bool ran_out = false;
    for (const QPDFExc& w : all) {
        ran_out = ran_out || says_out_of_memory(w.what());
        doc.warn(w);
    }
    return ran_out;
}

}  // namespace lumadoc

#include "pdf/jpeg_errors.hpp"

#include <jerror.h>

namespace lumadoc::pdf {

namespace {

void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// The decoder goes on past each of these and paints grey, shifted or made-up blocks: the data ran
// out or into a marker, a code its tables do not hold, a restart marker missing or out of turn,
// or an interval whose blocks ended before its data did (they were not read as written).
bool pixels_lost(const jpeg_error_mgr& err) {
    const int code = err.msg_code;
    if (code == JWRN_EXTRANEOUS_DATA) {
        const int marker = err.msg_parm.i[1];
        return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    }
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
            return true;
        default:
            return false;
    }
}

// Other warnings lose no pixel (extra bytes before any other marker, as cameras write them) and
// are dropped. A loss stops the decode at once, so a header that claims far more rows than the file
// holds costs no more than the rows it has.
void jpeg_warn(j_common_ptr info, int level) {
    if (level < 0 && pixels_lost(*info->err)) jpeg_fail(info);
}

void jpeg_ignore(j_common_ptr, int) {}

jpeg_error_mgr* longjmp_errors(JpegError& err, void (*emit)(j_common_ptr, int)) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = emit;
    err.message[0] = 0;
    return mgr;
}

}  // namespace

jpeg_error_mgr* quiet_jpeg_errors(JpegError& err) { return longjmp_errors(err, jpeg_warn); }
jpeg_error_mgr* silent_jpeg_errors(JpegError& err) { return longjmp_errors(err, jpeg_ignore); }

}  // namespace lumadoc::pdf

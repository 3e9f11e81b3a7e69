// libjpeg's error manager made to leave through a longjmp with the library's message kept.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace lumadoc::pdf {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Errors, and warnings that mean pixels were lost or made up, leave through err.jump; other
// warnings are dropped.
jpeg_error_mgr* quiet_jpeg_errors(JpegError& err);
// Errors leave through err.jump; every warning is dropped.
jpeg_error_mgr* silent_jpeg_errors(JpegError& err);

}  // namespace lumadoc::pdf

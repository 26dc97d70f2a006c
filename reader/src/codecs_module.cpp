// The module that holds everything of the reader that needs OpenCV's image
// codecs (see codecs.h).
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "codecs.h"

namespace {

// Returns 1 so that an entry point can fail and give its reason in one statement. A long reason is
// cut but still ends in NUL: an errorSize of 512 keeps at most 511 characters.
int failed(const std::string& why, char* error, std::size_t errorSize) {
    if (errorSize > 0) {
        // Passed through %s because a reason may itself contain percent signs.
        std::snprintf(error, errorSize, "%s", why.c_str());
    }
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int quorvane_read_decode_picture(
    const unsigned char* data, std::size_t size, cv::Mat* picture, char* error, std::size_t errorSize) {
    try {
        *picture = cv::imdecode(cv::Mat(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(data)),
                                cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        // A failure leaves the caller's picture empty.
        picture->release();
        return failed(e.what(), error, errorSize);
    } catch (const std::bad_alloc&) {
        picture->release();
        return failed("not enough memory to decode it", error, errorSize);
    }
    // imdecode answers data it does not recognise with an empty picture, not an exception.
    return picture->empty() ? failed("OpenCV cannot decode it", error, errorSize) : 0;
}

extern "C" __attribute__((visibility("default"))) int quorvane_read_write_picture(
    const char* path, const cv::Mat* picture, const int* parameters, std::size_t count, char* error,
    std::size_t errorSize) {
    try {
        // Built inside the try, so that running out of memory here is caught too; a count of 0
        // gives an empty list.
        const std::vector<int> p(parameters, parameters + count);
        if (cv::imwrite(path, *picture, p)) {
            return 0;
        }
        return failed("OpenCV cannot write it", error, errorSize);
    } catch (const cv::Exception& e) {
        return failed(e.what(), error, errorSize);
    } catch (const std::bad_alloc&) {
        return failed("not enough memory to write it", error, errorSize);
    }
}

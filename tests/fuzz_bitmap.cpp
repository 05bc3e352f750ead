// libFuzzer harness for the bitmap reader: any input either decodes to a whole
// picture or is refused with one of the reader's messages.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bidules/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TBitmapImage image;
    std::string error;
    if (DecodeBitmap(data, size, image, error)) {
        if (image.Width <= 0 || image.Height <= 0 ||
            image.Pixels.size() != size_t(image.Width) * size_t(image.Height))
            std::abort();
        // Touch every pixel, so that the sanitizers see any that was never written.
        volatile uint32_t sum = 0;
        for (uint32_t p : image.Pixels)
            sum = sum + p;
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}

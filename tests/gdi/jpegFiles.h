// JPEG files for the picture tests, made with libjpeg: RGB pictures and CMYK ones in the
// forms found in the wild, of any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpictures {

enum class Ink {
    Rgb,        // three components, YCbCr in the file
    CmykAdobe,  // CMYK with Adobe's marker, the inks stored inverted as Adobe's programs do
    YcckAdobe,  // the same as YCCK
    CmykPlain,  // CMYK without the marker, the inks as they are
};

// A JPEG of `pixels`: width x height RGB triples, or for the CMYK forms CMYK inks (0 = no
// ink), row after row.
std::string EncodeJpeg(int width, int height, const std::vector<uint8_t>& pixels, Ink ink, bool progressive = false,
                       int quality = 90);

// RGB triples of a picture that shows any slip of place or colour: a gradient with eight
// blocks of strong colours across its top left quarter.
std::vector<uint8_t> Pattern(int width, int height);

// CMYK inks of RGB triples, by the plain rule (black from the brightest channel).
std::vector<uint8_t> InksOf(const std::vector<uint8_t>& rgb);

}  // namespace testpictures

// The decoding step of the picture catalogue, on its own so that it can be
// checked with pictures other than the embedded ones.
#pragma once

#include <cstddef>

#include "frame/catalogue.h"
#include "frame/surface.h"

namespace varleto::detail {

// Decodes a PNG (any pixel format) into a picture of the item's size. False
// when the bytes are missing, cannot be decoded or have another size; the
// picture is then the item's size filled so that it draws nothing (white
// when transparent, near-black for the opaque tile).
bool decodePicture(const unsigned char* data, size_t size, const PictureInfo& info, Picture* out);

}  // namespace varleto::detail

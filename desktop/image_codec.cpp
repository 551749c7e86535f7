// PNG in: the embedded pictures are decoded once at start-up into the
// catalogue, by the same stb decoder as every other build.
#include "desktop/image_codec.h"

namespace varleto {

Catalogue loadCatalogue(std::string* warning) {
  return decodeCatalogue(&decodePngPicture, warning);
}

}  // namespace varleto

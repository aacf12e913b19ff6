// A build without the audio libraries: nothing is converted, and a file
// that is not the archive's own kind of audio is refused as it is.
#include "convert.h"
#include "errors.h"

namespace orvelune {

const char* const kOtherAudioExtensions[] = {nullptr};

bool ConversionBuiltIn() { return false; }

std::string ConversionLibraries() { return ""; }

std::unique_ptr<tconversion> OpenConversion(InputFile&, const std::string&,
                                            const std::string& refusal) {
  throw EPackError(refusal);
}

}  // namespace orvelune

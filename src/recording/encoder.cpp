/*
 * Builds the readable text of an encoder error from its kind and detail, and picks the concrete
 * encoder that callers then drive through the base interface.
 */
#include "recording/encoder.h"

#include "recording/encoders/gif_encoder.h"
#include "recording/encoders/mp4_encoder.h"

namespace lv::recording {

std::string EncoderError::text() const {
  switch (kind_) {
    case Kind::Init:
      return "init failed: " + detail_;
    case Kind::Encode:
      return "encode failed: " + detail_;
    case Kind::Finalize:
      return "finalize failed: " + detail_;
    case Kind::Io:
      return "io: " + detail_;
  }
  // Reached only when the kind matches no case above; the bare detail is returned so that every
  // path yields a string.
  return detail_;
}

std::unique_ptr<RecordingEncoder> create_encoder(bool gif) {
  if (gif) return std::make_unique<GifEncoder>();
  return std::make_unique<WindowsMfEncoder>();
}

}  // namespace lv::recording

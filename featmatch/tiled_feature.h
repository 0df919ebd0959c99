#pragma once

#include <opencv2/features2d.hpp>

namespace kartilo::featmatch {

// How a large image is cut for extraction: tiles that cover the image without overlap, at most
// `core` pixels on a side and as even as the image allows, each extracted with `margin` pixels
// of its neighbours around it.
struct TileLayout {
  // Images of at most this many pixels are extracted whole.
  double wholeImageLimit = 6.0e6;
  int core = 1536;
  // Context around each tile, so that keypoints near a tile's edge are found and described from
  // the same pixels as in the whole image: enough for the finer octaves, which hold nearly all
  // keypoints; some of the few coarse ones near a tile's edge come out slightly different.
  int margin = 128;
  // Tile edges fall on multiples of this, so that each octave's halving samples the same pixels
  // as in the whole image, up to the octave of this factor.
  int alignment = 64;
};

// Wraps a detector whose memory grows with the image (SIFT keeps about 240 bytes per pixel of
// scale space) so that a large image is worked on one tile at a time and only keypoints and
// descriptors are kept. A keypoint belongs to the tile whose core holds its position, so the
// keypoints that the overlapping margins find twice are kept once. A mask is cut like the
// image (affine view simulation masks its views). Smaller images and provided keypoints go to
// the wrapped detector unchanged.
class TiledFeature : public cv::Feature2D {
 public:
  TiledFeature(cv::Ptr<cv::Feature2D> inner, TileLayout layout);

  void detectAndCompute(cv::InputArray image, cv::InputArray mask,
                        std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors,
                        bool useProvidedKeypoints = false) override;
  int descriptorSize() const override { return inner_->descriptorSize(); }
  int descriptorType() const override { return inner_->descriptorType(); }
  int defaultNorm() const override { return inner_->defaultNorm(); }
  cv::String getDefaultName() const override { return "Kartilo.Tiled." + inner_->getDefaultName(); }

 private:
  cv::Ptr<cv::Feature2D> inner_;
  TileLayout layout_;
};

}  // namespace kartilo::featmatch

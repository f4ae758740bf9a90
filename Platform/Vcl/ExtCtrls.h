// Panels and images. (TTimer is in Vcl/Classes.h, included here.) Main thread only.
#pragma once

#include "Vcl/Classes.h"
#include "Vcl/Controls.h"

#include <string>

namespace Vcl {

class TImageList;

enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TWinControl {
public:
  TPanel();
  const std::string &Caption() const { return FCaption; }
  void SetCaption(std::string caption) { SetProperty(FCaption, std::move(caption), "Caption"); }
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut v) { SetProperty(FBevelOuter, v, "BevelOuter"); }
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut v) { SetProperty(FBevelInner, v, "BevelInner"); }

private:
  std::string FCaption;
  TBevelCut FBevelOuter = TBevelCut::bvRaised;
  TBevelCut FBevelInner = TBevelCut::bvNone;
};

// A picture: one image of an image list (ImageIndex, -1 for none), or an animation the view plays while
// Animate is on (AnimationName names it, for example a resource).
class TImage : public TControl {
public:
  TImage();
  TImageList *Images() const { return FImages; }
  void SetImages(TImageList *images) { SetProperty(FImages, images, "Images"); } // not owned
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int index) { SetProperty(FImageIndex, index < 0 ? -1 : index, "ImageIndex"); }
  bool HasPicture() const { return FImageIndex >= 0 || !FAnimationName.empty(); }
  const std::string &AnimationName() const { return FAnimationName; }
  void SetAnimationName(std::string name) { SetProperty(FAnimationName, std::move(name), "AnimationName"); }
  bool Animate() const { return FAnimate; }
  void SetAnimate(bool v) { SetProperty(FAnimate, v, "Animate"); }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v) { SetProperty(FTransparent, v, "Transparent"); }

private:
  TImageList *FImages = nullptr; // not owned
  int FImageIndex = -1;
  std::string FAnimationName;
  bool FAnimate = false;
  bool FTransparent = false;
};

} // namespace Vcl

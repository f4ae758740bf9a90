// The clipboard, handed to whoever copies or pastes (there is no global one). This one keeps the text in
// memory; a desktop host derives one that talks to the system's clipboard.
#pragma once

#include <string>

namespace Vcl {

class TClipboard {
public:
  virtual ~TClipboard() = default;
  virtual std::string AsText() const { return FText; }
  virtual void SetAsText(const std::string &text) {
    FText = text;
    FHasText = true;
  }
  virtual bool HasText() const { return FHasText; }
  virtual void Clear() {
    FText.clear();
    FHasText = false;
  }

private:
  std::string FText;
  bool FHasText = false;
};

} // namespace Vcl

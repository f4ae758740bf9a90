/*
 * Connects the IDE's options dialog to the stored settings: FrameCreated fills the page from a
 * fresh load, ValidateContents checks what was entered, and DialogClosed writes it back and passes
 * it on. The last two reach the frame through the weak FFrame that FrameCreated sets, so they need
 * it to have run first. Create and Destroyed bracket all this by registering and unregistering the
 * page.
 */
#include "Quorvex.Expert.Options.h"

#include "Quorvex.GUI.SettingsFrame.h"

#include "System/ScopeGuard.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace Quorvex {

std::shared_ptr<TQuorvexOptions>
TQuorvexOptions::Create(const std::shared_ptr<ToolsAPI::INTAEnvironmentOptionsServices> &services,
                        Vcl::TDialogService &dialogs) {
  auto options = std::make_shared<TQuorvexOptions>(TToken{}, services, dialogs);
  options->FSelf = options;
  // Registration waits until here because the services take a shared pointer to the page, which
  // does not exist yet inside the constructor.
  if (options->FServices)
    options->FServices->RegisterAddInOptions(options);
  return options;
}

TQuorvexOptions::TQuorvexOptions(TToken, std::shared_ptr<ToolsAPI::INTAEnvironmentOptionsServices> services,
                                 Vcl::TDialogService &dialogs)
    : FServices(std::move(services)), FDialogs(dialogs) {}

void TQuorvexOptions::Destroyed() {
  TNotifierBase::Destroyed();
  if (!FServices)
    return;
  // Dropped first, so that a second Destroyed (also one from inside the unregistering) removes nothing.
  const auto services = std::exchange(FServices, nullptr);
  if (const auto self = FSelf.lock())
    services->UnregisterAddInOptions(self);
}

ToolsAPI::TCustomFrameClass TQuorvexOptions::GetFrameClass() {
  return []() -> std::shared_ptr<Vcl::TFrame> { return std::make_shared<TSettingsFrame>(); };
}

void TQuorvexOptions::FrameCreated(const std::shared_ptr<Vcl::TFrame> &frame) {
  auto settingsFrame = std::dynamic_pointer_cast<TSettingsFrame>(frame);
  // Raised before FFrame is assigned, so a wrong frame leaves the page's state as it was.
  if (!settingsFrame)
    throw std::invalid_argument("The Quorvex options page was given a frame that is not its settings frame.");
  FFrame = settingsFrame;
  TQuorvexSettings settings;
  Load(settings);
  settingsFrame->SetSettings(settings);
}

std::shared_ptr<TSettingsFrame> TQuorvexOptions::Frame() const {
  auto frame = FFrame.lock();
  if (!frame)
    throw std::logic_error("The Quorvex options page has no settings frame to read its values from.");
  return frame;
}

bool TQuorvexOptions::ValidateContents() {
  TQuorvexSettings settings;
  try {
    // Frame() is called inside the try as well, so a missing frame ends in the error box and a
    // false result.
    Frame()->GetSettings(settings);
  } catch (const std::exception &e) {
    FDialogs.MessageDlg(e.what(), Vcl::TMsgDlgType::mtError, {Vcl::TMsgDlgBtn::mbOK});
    return false;
  }
  // A range of one port is a range.
  if (settings.PortMax < settings.PortMin) {
    // A lower port of 8100 with an upper port of 8000 ends here; 8100 with 8100 passes.
    FDialogs.MessageDlg(InvalidPortRangeMessage, Vcl::TMsgDlgType::mtError, {Vcl::TMsgDlgBtn::mbOK});
    return false;
  }
  return true;
}

void TQuorvexOptions::DialogClosed(bool accepted) {
  // The IDE frees the frame once the dialog has closed.
  System::TScopeGuard dropFrame([this]() noexcept { FFrame.reset(); });
  if (!accepted)
    return;
  TQuorvexSettings settings;
  // The page covers only part of the record; without this load the remaining settings would be
  // saved with their defaults.
  Load(settings);
  Frame()->GetSettings(settings);
  Save(settings);
  if (OnApplySettings)
    OnApplySettings(settings);
}

} // namespace Quorvex

// The object through which the IDE's options dialog makes, validates and closes the page "Quorvex" (a
// TSettingsFrame). The expert creates one when the plug-in starts, keeps it among its notifiers and calls Destroyed
// on it when the plug-in is unloaded.
//
// Ownership. The environment-options services hold the page from Create until Destroyed, and the page holds the
// services: Destroyed breaks that cycle. The IDE owns the frame; the page keeps it only weakly, from FrameCreated to
// DialogClosed, so a frame the IDE freed early is reported, never touched. One options dialog is open at a time.
//
// Settings are loaded fresh when the page is shown and saved only when the dialog is closed with OK after the page
// validated; the saved record then goes to OnApplySettings (the explorer window's ApplySettings). Main thread only.
#pragma once

#include "Quorvex.Settings.h"

#include "ToolsAPI.NotifierBase.h"
#include "ToolsAPI/ToolsAPI.h"
#include "Vcl/Dialogs.h"

#include <functional>
#include <memory>
#include <string>

namespace Quorvex {

class TSettingsFrame;

// Shown when the page's upper port is below its lower port.
inline constexpr const char *InvalidPortRangeMessage = "Please enter a valid port range.";

class TQuorvexOptions final : public ToolsAPI::TNotifierBase, public ToolsAPI::INTAAddInOptions {
  struct TToken {};

public:
  using TApplySettingsEvent = std::function<void(const TQuorvexSettings &settings)>;

  // Registers the page with services; without services nothing is registered. dialogs shows the page's errors and
  // must outlive the page.
  static std::shared_ptr<TQuorvexOptions>
  Create(const std::shared_ptr<ToolsAPI::INTAEnvironmentOptionsServices> &services, Vcl::TDialogService &dialogs);
  TQuorvexOptions(TToken, std::shared_ptr<ToolsAPI::INTAEnvironmentOptionsServices> services,
                  Vcl::TDialogService &dialogs);
  TQuorvexOptions(const TQuorvexOptions &) = delete;
  TQuorvexOptions &operator=(const TQuorvexOptions &) = delete;

  // IOTANotifier: unregisters the page, once, and drops the services.
  void Destroyed() override;

  // INTAAddInOptions
  std::string GetArea() override { return {}; }
  std::string GetCaption() override { return "Quorvex"; }
  // Makes a new TSettingsFrame.
  ToolsAPI::TCustomFrameClass GetFrameClass() override;
  // Keeps the frame, loads the settings and shows them. A frame that is no TSettingsFrame raises
  // std::invalid_argument; registry errors pass to the caller.
  void FrameCreated(const std::shared_ptr<Vcl::TFrame> &frame) override;
  // Accepted: loads the stored settings, lays the page's six values over them, saves the record and hands it to
  // OnApplySettings. Either way the frame is let go. Errors (no frame, registry) pass to the caller, and then nothing
  // is applied.
  void DialogClosed(bool accepted) override;
  // False, after an error box with a single OK button, when the upper port is below the lower one or the page's values
  // cannot be read.
  bool ValidateContents() override;
  int GetHelpContext() override { return 0; }
  bool IncludeInIDEInsight() override { return true; }

  // The settings just saved by the page. May be empty; tested before each call.
  TApplySettingsEvent OnApplySettings;

private:
  // The frame of the open dialog; raises std::logic_error when there is none.
  std::shared_ptr<TSettingsFrame> Frame() const;

  std::shared_ptr<ToolsAPI::INTAEnvironmentOptionsServices> FServices; // may be null; dropped after unregistering
  std::weak_ptr<TQuorvexOptions> FSelf; // what was registered, to unregister the same object
  std::weak_ptr<TSettingsFrame> FFrame; // owned by the IDE; set while the dialog shows the page
  Vcl::TDialogService &FDialogs;        // not owned
};

} // namespace Quorvex

/*
 * Builds a settings page in code and moves its values to and from a TQuorvexSettings record. The
 * constructor creates the layout, the limits and the starting values; SetSettings then fills the
 * controls from a record, and GetSettings writes them back into one the caller supplies. Between
 * those two calls the controls are the sole holder of the edited values, so nothing reaches a
 * record until GetSettings runs. One rule links two controls: the box for running all tests is
 * enabled only while the affected-first box is ticked.
 */
#include "Quorvex.GUI.SettingsFrame.h"

#include "System/SysUtils.h"

#include <string>

namespace Quorvex {

namespace {

void Place(Vcl::TControl &control, Vcl::TWinControl &parent, const char *name, int left, int top, int width,
           int height) {
  control.SetName(name);
  control.SetParent(&parent);
  control.SetBounds(left, top, width, height);
}

// Uses two tab positions, tabOrder for the edit and the next for its up-down: the calls with 0 and
// 2 take 0 to 3, which is why the host name starts at 4.
void SetupPortEdit(Vcl::TEdit &edit, Vcl::TUpDown &upDown, int tabOrder, int designPosition) {
  edit.SetTabOrder(tabOrder);
  edit.SetNumbersOnly(true);
  edit.SetText(std::to_string(designPosition));
  upDown.SetTabOrder(tabOrder + 1);
  upDown.SetMin(0);
  upDown.SetMax(65535);
  // Without this a port such as 8088 would be shown with a thousands separator.
  upDown.SetThousands(false);
  upDown.SetPosition(designPosition);
  upDown.SetAssociate(&edit);
}

} // namespace

TSettingsFrame::TSettingsFrame() {
  SetName("SettingsFrame");
  SetBounds(0, 0, 320, 270);
  // Its own font, so that the page looks the same in whatever dialog shows it.
  Vcl::TFont font;
  font.Name = "Tahoma";
  font.SetHeight(-11);
  SetFont(font);

  Place(FLblPort, *this, "lblPort", 3, 3, 101, 13);
  FLblPort.SetCaption("Listen on port range:");
  // The up-down begins where the edit ends, 3 + 46 = 49; the second pair does the same with 82 +
  // 46 = 128.
  Place(FEdPortMin, *this, "edPortMin", 3, 19, 46, 21);
  Place(FUdPortMin, *this, "udPortMin", 49, 19, 17, 21);
  SetupPortEdit(FEdPortMin, FUdPortMin, 0, 8088);
  Place(FEdPortMax, *this, "edPortMax", 82, 19, 46, 21);
  Place(FUdPortMax, *this, "udPortMax", 128, 19, 17, 21);
  SetupPortEdit(FEdPortMax, FUdPortMax, 2, 8090);

  Place(FLblHostName, *this, "lblHostName", 168, 3, 52, 13);
  FLblHostName.SetCaption("Hostname:");
  Place(FEdHostName, *this, "edHostName", 168, 19, 129, 21);
  FEdHostName.SetTabOrder(4);

  Place(FLblIdleTime, *this, "lblIdleTime", 3, 62, 236, 13);
  FLblIdleTime.SetCaption("Idle time in seconds before automatic test starts:");
  Place(FTbIdleTime, *this, "tbIdleTime", 3, 78, 236, 25);
  FTbIdleTime.SetTabOrder(5);
  FTbIdleTime.SetRange(1, 10);
  FTbIdleTime.SetPosition(3);
  FTbIdleTime.SetPositionToolTip(Vcl::TPositionToolTip::ptTop);
  FTbIdleTime.SetShowSelRange(false);
  FTbIdleTime.SetThumbLength(14);

  Place(FCbRunSilent, *this, "cbRunSilent", 3, 125, 236, 17);
  FCbRunSilent.SetTabOrder(6);
  FCbRunSilent.SetCaption("Run continuous tests silently");
  FCbRunSilent.SetHint("Run projects started in the background in silent mode which prevents them from showing up");
  FCbRunSilent.SetShowHint(true);

  Place(FLblConfiguration, *this, "lblConfiguration", 3, 164, 187, 13);
  FLblConfiguration.SetCaption("Use build configuration when available:");
  Place(FEdConfiguration, *this, "edConfiguration", 3, 180, 187, 21);
  FEdConfiguration.SetTabOrder(7);

  Place(FCbRunAffectedFirst, *this, "cbRunAffectedFirst", 3, 212, 294, 17);
  FCbRunAffectedFirst.SetTabOrder(8);
  FCbRunAffectedFirst.SetCaption("Run affected tests first after saving");
  FCbRunAffectedFirst.SetHint("After a save, run the tests whose units use the saved files, directly or not");
  FCbRunAffectedFirst.SetShowHint(true);
  // Indented by 16 to show that it depends on the box above; both end at the same right edge, 3 +
  // 294 = 19 + 278 = 297.
  Place(FCbRunAllAfterAffected, *this, "cbRunAllAfterAffected", 19, 232, 278, 17);
  FCbRunAllAfterAffected.SetTabOrder(9);
  FCbRunAllAfterAffected.SetCaption("Then run all tests when they passed");
  FCbRunAllAfterAffected.SetEnabled(false);
  // Only the enabled state follows the click; the dependent box keeps its tick, so ticking the
  // first box again brings back the earlier choice.
  FCbRunAffectedFirst.OnClick = [this](Vcl::TComponent &) {
    FCbRunAllAfterAffected.SetEnabled(FCbRunAffectedFirst.Checked());
  };
}

void TSettingsFrame::SetSettings(const TQuorvexSettings &settings) {
  FUdPortMin.SetPosition(settings.PortMin);
  FUdPortMax.SetPosition(settings.PortMax);
  FEdHostName.SetText(std::string(System::Trim(settings.HostName)));
  FTbIdleTime.SetPosition(settings.IdleTime);
  FCbRunSilent.SetChecked(settings.RunSilent);
  FEdConfiguration.SetText(settings.Configuration);
  FCbRunAffectedFirst.SetChecked(settings.RunAffectedFirst);
  FCbRunAllAfterAffected.SetChecked(settings.RunAllAfterAffected);
  // Set directly from the record, so the state is right even when SetChecked changes nothing and
  // no click is raised.
  FCbRunAllAfterAffected.SetEnabled(settings.RunAffectedFirst);
}

// Overwrites just the fields shown on this page and leaves any others in the record as they were.
void TSettingsFrame::GetSettings(TQuorvexSettings &settings) const {
  // The up-downs keep to 0..65535 and the track bar to 1..10, so every value fits its field.
  settings.PortMin = static_cast<std::uint16_t>(FUdPortMin.Position());
  settings.PortMax = static_cast<std::uint16_t>(FUdPortMax.Position());
  settings.HostName = FEdHostName.Text();
  settings.IdleTime = static_cast<std::uint8_t>(FTbIdleTime.Position());
  settings.RunSilent = FCbRunSilent.Checked();
  settings.Configuration = FEdConfiguration.Text();
  settings.RunAffectedFirst = FCbRunAffectedFirst.Checked();
  // Stored even while the box is disabled, so the choice survives turning affected-first off.
  settings.RunAllAfterAffected = FCbRunAllAfterAffected.Checked();
}

} // namespace Quorvex

// The page "Quorvex" of the IDE's options dialog, as a frame: the eight settings that belong to running tests (the
// listener's port range and host name, the idle time and silent mode of continuous testing, the build configuration,
// and whether a save runs the affected tests first and then all of them). The other settings are set from the
// explorer window and are not on the page.
//
// The controls are laid out as the page's form file has them; the design values (ports 8088 and 8090, idle time 3)
// stand until SetSettings shows the stored ones. "Then run all tests" is enabled only while "Run affected tests first"
// is checked (its value is kept either way). Main thread only.
#pragma once

#include "Quorvex.Settings.h"

#include "Vcl/ComCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/StdCtrls.h"

namespace Quorvex {

class TSettingsFrame : public Vcl::TFrame {
public:
  TSettingsFrame();
  TSettingsFrame(const TSettingsFrame &) = delete;
  TSettingsFrame &operator=(const TSettingsFrame &) = delete;

  // Shows the eight settings of the page; the host name without surrounding blanks.
  void SetSettings(const TQuorvexSettings &settings);
  // Writes the eight settings of the page from the controls (the host name as it stands) and leaves the other fields
  // of settings as they are.
  void GetSettings(TQuorvexSettings &settings) const;

  // --- components, named as in the form file ---
  Vcl::TLabel &lblPort() { return FLblPort; }
  Vcl::TEdit &edPortMin() { return FEdPortMin; }
  Vcl::TUpDown &udPortMin() { return FUdPortMin; }
  Vcl::TEdit &edPortMax() { return FEdPortMax; }
  Vcl::TUpDown &udPortMax() { return FUdPortMax; }
  Vcl::TLabel &lblHostName() { return FLblHostName; }
  Vcl::TEdit &edHostName() { return FEdHostName; }
  Vcl::TLabel &lblIdleTime() { return FLblIdleTime; }
  Vcl::TTrackBar &tbIdleTime() { return FTbIdleTime; }
  Vcl::TCheckBox &cbRunSilent() { return FCbRunSilent; }
  Vcl::TLabel &lblConfiguration() { return FLblConfiguration; }
  Vcl::TEdit &edConfiguration() { return FEdConfiguration; }
  Vcl::TCheckBox &cbRunAffectedFirst() { return FCbRunAffectedFirst; }
  Vcl::TCheckBox &cbRunAllAfterAffected() { return FCbRunAllAfterAffected; }

private:
  // Edits come before their up-downs: an up-down points at its edit and goes first.
  Vcl::TLabel FLblPort;
  Vcl::TEdit FEdPortMin;
  Vcl::TUpDown FUdPortMin;
  Vcl::TEdit FEdPortMax;
  Vcl::TUpDown FUdPortMax;
  Vcl::TLabel FLblHostName;
  Vcl::TEdit FEdHostName;
  Vcl::TLabel FLblIdleTime;
  Vcl::TTrackBar FTbIdleTime;
  Vcl::TCheckBox FCbRunSilent;
  Vcl::TLabel FLblConfiguration;
  Vcl::TEdit FEdConfiguration;
  Vcl::TCheckBox FCbRunAffectedFirst;
  Vcl::TCheckBox FCbRunAllAfterAffected;
};

} // namespace Quorvex

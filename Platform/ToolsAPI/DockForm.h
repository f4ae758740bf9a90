// The IDE's dockable tool window: a form that the IDE desktop saves and restores (position, size, docking and
// whatever the window adds to its desktop section) and that takes the IDE's edit commands while it is active.
//
// The host docks and undocks the window (SetFloating), asks which edit commands it offers (GetEditState) and
// hands it one (EditAction), and writes and reads the desktop file through SaveWindowState and LoadWindowState.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Vcl/Forms.h"

namespace System {
class TCustomIniFile;
} // namespace System

namespace ToolsAPI {

// The IDE's edit commands (Edit menu and its keys).
enum class TEditAction { eaUndo, eaRedo, eaCut, eaCopy, eaPaste, eaDelete, eaSelectAll, eaPrint };

// Which edit commands a window offers: a set of bits.
enum TEditStateBit : std::uint32_t {
  esCanUndo = 1u << 0,
  esCanRedo = 1u << 1,
  esCanCut = 1u << 2,
  esCanCopy = 1u << 3,
  esCanPaste = 1u << 4,
  esCanDelete = 1u << 5,
  esCanSelectAll = 1u << 6,
  esCanPrint = 1u << 7,
};
using TEditState = std::uint32_t;

class TDockableForm : public Vcl::TForm {
public:
  // Told to the IDE desktop (INTADesktopServices), when there is one.
  TDockableForm();
  ~TDockableForm() override;

  // Saved with the IDE desktop at all (AutoSave), under which section, and whether the state changed since.
  bool AutoSave() const { return FAutoSave; }
  void SetAutoSave(bool value) { FAutoSave = value; }
  const std::string &DeskSection() const { return FDeskSection; }
  void SetDeskSection(std::string section) { FDeskSection = std::move(section); }
  bool SaveStateNecessary() const { return FSaveStateNecessary; }
  void SetSaveStateNecessary(bool value) { FSaveStateNecessary = value; }

  // Not docked into an IDE window (a new tool window floats until the developer docks it).
  bool Floating() const { return FFloating; }
  void SetFloating(bool value) { SetProperty(FFloating, value, "Floating"); }
  // Shows the window and brings it in front of the others, also when it floats outside the visible desktop.
  void ForceShow();
  std::uint64_t ForceShowCount() const { return FForceShowCount; }

  // Screen resolution of the window; the scale factor is its ratio to 96 dots per inch.
  int PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int value) { SetProperty(FPixelsPerInch, value, "PixelsPerInch"); }
  double ScaleFactor() const { return FPixelsPerInch / 96.0; }

  // The edit commands the window offers now; none unless a window says otherwise.
  virtual TEditState GetEditState();
  // Carries out one edit command; true when the window handled it.
  virtual bool EditAction(TEditAction action);

  // Writes position, size, visibility and docking into DeskSection; windows add their own values after it.
  virtual void SaveWindowState(System::TCustomIniFile &desktop, bool isProject);
  // Restores what SaveWindowState wrote (absent values keep the current ones).
  virtual void LoadWindowState(System::TCustomIniFile &desktop);

private:
  bool FAutoSave = false;
  std::string FDeskSection;
  bool FSaveStateNecessary = false;
  bool FFloating = true;
  int FPixelsPerInch = 96;
  std::uint64_t FForceShowCount = 0;
};

} // namespace ToolsAPI

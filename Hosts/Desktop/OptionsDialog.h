// Tools > Options: the pages the plug-in registered, their captions in a list on the left and the selected page's
// frame, drawn by the renderer, on the right. Each page makes its frame when the dialog opens (GetFrameClass, then
// FrameCreated); OK asks every page to validate its contents and, when all agree, closes them accepted (each stores
// what it shows); Cancel, closing the window or the dialog going away closes them unaccepted. A page that cannot
// make its frame is left out and says why in a message box.
//
// Lifetime: the pages are held while the dialog lives; their frames too, and the renderer lets go of them first.
// Threads: the GUI thread only.
#pragma once

#include "Renderer.h"

#include "ToolsAPI/ToolsAPI.h"

#include <QDialog>

#include <memory>
#include <vector>

class QListWidget;
class QStackedWidget;

namespace Desktop {

class TOptionsDialog final : public QDialog {
public:
  TOptionsDialog(std::vector<std::shared_ptr<ToolsAPI::INTAAddInOptions>> pages, const TImageSource *images,
                 QWidget *parent = nullptr);
  ~TOptionsDialog() override;

  // The widget of a page's frame by the page's caption, or nullptr.
  QWidget *PageWidget(const std::string &caption) const;
  // Shows the page of that caption; false when there is none.
  bool SelectPage(const std::string &caption);

  void accept() override;
  void reject() override;

private:
  struct TPage {
    std::shared_ptr<ToolsAPI::INTAAddInOptions> Options;
    std::shared_ptr<Vcl::TFrame> Frame;
    std::string Caption;
    QWidget *Widget; // owned by the stack
  };
  void Close(bool accepted);
  void Tell(const QString &what, const std::exception &error);

  std::vector<TPage> FPages; // before the renderer: it lets go of the frames first
  TRenderer FRenderer;
  QListWidget *FList;     // owned by the dialog
  QStackedWidget *FStack; // owned by the dialog
  bool FClosed = false;   // every page has been told how the dialog closed
};

} // namespace Desktop

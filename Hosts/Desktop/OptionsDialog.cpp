/*
 * Hosts the plug-in's option pages in one dialog, with a list that selects the page shown. The
 * constructor creates and renders each page's frame; accept asks the pages to validate before
 * telling them to store, and reject or destruction tells them to discard. All endings go through
 * Close, whose FClosed flag makes sure the pages are told once.
 */
#include "OptionsDialog.h"

#include "Vcl/Forms.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Desktop {

TOptionsDialog::TOptionsDialog(std::vector<std::shared_ptr<ToolsAPI::INTAAddInOptions>> pages,
                               const TImageSource *images, QWidget *parent)
    : QDialog(parent), FRenderer(images), FList(new QListWidget(this)), FStack(new QStackedWidget(this)) {
  setObjectName(QStringLiteral("OptionsDialog"));
  setWindowTitle(tr("Options"));
  FList->setObjectName(QStringLiteral("OptionsPages"));
  FList->setMaximumWidth(180);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto *body = new QHBoxLayout;
  body->addWidget(FList);
  body->addWidget(FStack, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addWidget(buttons);

  QSize largest(0, 0);
  for (auto &options : pages) {
    TPage page{options, nullptr, {}, nullptr};
    // A page that fails or gives no frame is skipped before anything is added, so the indexes of
    // FList, FStack and FPages keep matching. The other pages still open.
    try {
      page.Caption = options->GetCaption();
      page.Frame = options->GetFrameClass()();
      if (!page.Frame)
        continue;
      options->FrameCreated(page.Frame);
    } catch (const std::exception &e) {
      Tell(tr("The options page \"%1\" could not be opened").arg(QString::fromStdString(page.Caption)), e);
      // The frame was already made, so the page is told that the dialog is over for it.
      if (page.Frame)
        try {
          options->DialogClosed(false);
        } catch (...) {
          // A page that failed to open has nothing to keep either way.
        }
      continue;
    }
    page.Widget = FRenderer.Render(*page.Frame, FStack);
    FStack->addWidget(page.Widget);
    // Grows in each direction separately: frames of 400 by 300 and 350 by 500 give 400 by 500.
    largest = largest.expandedTo(QSize(page.Frame->Width(), page.Frame->Height()));
    FList->addItem(QString::fromStdString(page.Caption));
    FPages.push_back(std::move(page));
  }
  FStack->setMinimumSize(largest);
  // Connected before the first row is chosen, so that the stack follows that choice too.
  connect(FList, &QListWidget::currentRowChanged, FStack, &QStackedWidget::setCurrentIndex);
  if (!FPages.empty())
    FList->setCurrentRow(0);
}

// Covers a dialog deleted without OK or Cancel; after either of them Close returns at once.
TOptionsDialog::~TOptionsDialog() { Close(false); }

// Matches the exact caption and returns the first of any duplicates; a page that failed to open is
// not found.
QWidget *TOptionsDialog::PageWidget(const std::string &caption) const {
  for (const TPage &p : FPages)
    if (p.Caption == caption)
      return p.Widget;
  return nullptr;
}

bool TOptionsDialog::SelectPage(const std::string &caption) {
  for (std::size_t i = 0; i < FPages.size(); ++i)
    if (FPages[i].Caption == caption) {
      FList->setCurrentRow(static_cast<int>(i));
      return true;
    }
  return false;
}

void TOptionsDialog::accept() {
  if (FClosed)
    return QDialog::accept();
  // Every page must agree before any stores; the first that does not is shown (it told the user why).
  for (std::size_t i = 0; i < FPages.size(); ++i) {
    // Starts as false, so a page that throws counts as one that refuses, and the dialog stays open
    // with nothing stored.
    bool valid = false;
    try {
      valid = FPages[i].Options->ValidateContents();
    } catch (const std::exception &e) {
      Tell(tr("The options page \"%1\" could not check its contents").arg(QString::fromStdString(FPages[i].Caption)),
           e);
    }
    if (!valid) {
      FList->setCurrentRow(static_cast<int>(i));
      return;
    }
  }
  Close(true);
  QDialog::accept();
}

void TOptionsDialog::reject() {
  Close(false);
  QDialog::reject();
}

void TOptionsDialog::Close(bool accepted) {
  if (FClosed)
    return;
  // Set before the loop because a warning shown in it runs an event loop, in which Close could be
  // called again.
  FClosed = true;
  // Every page hears the end, even after one failed to store.
  for (TPage &p : FPages)
    try {
      p.Options->DialogClosed(accepted);
    } catch (const std::exception &e) {
      // When discarding, a failure is passed over silently, as there was nothing to store.
      if (accepted)
        Tell(tr("The options page \"%1\" could not store its settings").arg(QString::fromStdString(p.Caption)), e);
    }
}

void TOptionsDialog::Tell(const QString &what, const std::exception &error) {
  QMessageBox::warning(this, windowTitle(), what + QStringLiteral(":\n") + QString::fromUtf8(error.what()));
}

} // namespace Desktop

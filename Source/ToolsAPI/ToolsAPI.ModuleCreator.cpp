/*
 * Answers questions about a text tab with constants; the only state is FContent, converted once in
 * the constructor and handed out by NewImplSource. The creator's GetFileSystem and the file
 * system's GetIDString return the same string, which ties the two classes together.
 * TTextFileSystem keeps nothing: it has no stream to give and accepts renames and deletions
 * without acting on them.
 */
#include "ToolsAPI.ModuleCreator.h"

namespace ToolsAPI {

// ---------------------------------------------------------------------------------------------------------------------
// TTextModuleCreator

TTextModuleCreator::TTextModuleCreator(const std::string &text) : FContent(StringToIOTAFile(text)) {}

std::string TTextModuleCreator::GetCreatorType() { return TextCreatorType; }
bool TTextModuleCreator::GetExisting() { return true; }
std::string TTextModuleCreator::GetFileSystem() { return QuorvexFileSystemName; }
std::shared_ptr<IOTAModule> TTextModuleCreator::GetOwner() { return nullptr; }
bool TTextModuleCreator::GetUnnamed() { return false; }

std::string TTextModuleCreator::GetAncestorName() { return {}; }
std::string TTextModuleCreator::GetImplFileName() { return TextModuleFileName; }
std::string TTextModuleCreator::GetIntfFileName() { return {}; }
std::string TTextModuleCreator::GetFormName() { return {}; }
bool TTextModuleCreator::GetMainForm() { return false; }
bool TTextModuleCreator::GetShowForm() { return false; }
bool TTextModuleCreator::GetShowSource() { return true; }

std::shared_ptr<IOTAFile> TTextModuleCreator::NewFormFile(const std::string &, const std::string &) { return nullptr; }

std::shared_ptr<IOTAFile> TTextModuleCreator::NewImplSource(const std::string &, const std::string &,
                                                            const std::string &) {
  // The same object on every call, not a fresh copy, and the identifiers passed in are not worked
  // into the text.
  return FContent;
}

std::shared_ptr<IOTAFile> TTextModuleCreator::NewIntfSource(const std::string &, const std::string &,
                                                            const std::string &) {
  return nullptr;
}

void TTextModuleCreator::FormCreated(const std::shared_ptr<IOTAFormEditor> &) {}

// ---------------------------------------------------------------------------------------------------------------------
// TTextFileSystem

std::shared_ptr<std::iostream> TTextFileSystem::GetFileStream(const std::string &, int) { return nullptr; }
// The value Delphi's own FileAge gives for a missing file, in keeping with FileExists below.
int TTextFileSystem::FileAge(const std::string &) { return -1; }
// Reports success though nothing is renamed, as DeleteFile does for deletion.
bool TTextFileSystem::RenameFile(const std::string &, const std::string &) { return true; }
bool TTextFileSystem::IsReadonly(const std::string &) { return true; }
bool TTextFileSystem::IsFileBased() { return false; }
bool TTextFileSystem::DeleteFile(const std::string &) { return true; }
bool TTextFileSystem::FileExists(const std::string &) { return false; }
// The name comes back unchanged, so temporary, backup and original names coincide: "a.txt" gives
// "a.txt" from both methods.
std::string TTextFileSystem::GetTempFileName(const std::string &fileName) { return fileName; }
std::string TTextFileSystem::GetBackupFileName(const std::string &fileName) { return fileName; }
std::string TTextFileSystem::GetIDString() { return QuorvexFileSystemName; }

} // namespace ToolsAPI

// A text shown in an editor tab: the module creator that describes it, and the virtual file system such tabs live in.
//
// The creator describes an existing, named module of the virtual file system with only an implementation file, so
// the IDE opens the text as a tab without asking for a file name. The file system answers the same for every name
// and never touches the disk. Its identifier and the creator's file-system name are the one constant below.
#pragma once

#include "ToolsAPI/ToolsAPI.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace ToolsAPI {

inline constexpr const char *QuorvexFileSystemName = "Quorvex.FileSystem";
inline constexpr const char *TextCreatorType = "Text";
inline constexpr const char *TextModuleFileName = "Quorvex.Failure";

class TTextModuleCreator final : public IOTAModuleCreator {
public:
  // The text becomes the module's content (StringToIOTAFile).
  explicit TTextModuleCreator(const std::string &text);

  std::string GetCreatorType() override;
  bool GetExisting() override;
  std::string GetFileSystem() override;
  std::shared_ptr<IOTAModule> GetOwner() override;
  bool GetUnnamed() override;

  std::string GetAncestorName() override;
  std::string GetImplFileName() override;
  std::string GetIntfFileName() override;
  std::string GetFormName() override;
  bool GetMainForm() override;
  bool GetShowForm() override;
  bool GetShowSource() override;
  std::shared_ptr<IOTAFile> NewFormFile(const std::string &formIdent, const std::string &ancestorIdent) override;
  // The content made by the constructor.
  std::shared_ptr<IOTAFile> NewImplSource(const std::string &moduleIdent, const std::string &formIdent,
                                          const std::string &ancestorIdent) override;
  std::shared_ptr<IOTAFile> NewIntfSource(const std::string &moduleIdent, const std::string &formIdent,
                                          const std::string &ancestorIdent) override;
  void FormCreated(const std::shared_ptr<IOTAFormEditor> &formEditor) override;

private:
  std::shared_ptr<IOTAFile> FContent;
};

class TTextFileSystem final : public IOTAFileSystem {
public:
  std::shared_ptr<std::iostream> GetFileStream(const std::string &fileName, int mode) override;
  int FileAge(const std::string &fileName) override;
  bool RenameFile(const std::string &oldName, const std::string &newName) override;
  bool IsReadonly(const std::string &fileName) override;
  bool IsFileBased() override;
  bool DeleteFile(const std::string &fileName) override;
  bool FileExists(const std::string &fileName) override;
  std::string GetTempFileName(const std::string &fileName) override;
  std::string GetBackupFileName(const std::string &fileName) override;
  std::string GetIDString() override;
};

} // namespace ToolsAPI

/*
 * Holds the pointer through which services are reached, and the shared code behind the interfaces:
 * empty notifier callbacks, an in-memory text file, option value conversions and service lookup by
 * type.
 */
#include "ToolsAPI/ToolsAPI.h"

#include "System/SysUtils.h"

namespace ToolsAPI {

std::shared_ptr<IHostServices> BorlandIDEServices;

void TNotifierObject::AfterSave() {}
void TNotifierObject::BeforeSave() {}
void TNotifierObject::Destroyed() {}
void TNotifierObject::Modified() {}

namespace {

class TStringFile final : public IOTAFile {
public:
  explicit TStringFile(std::string text) : FText(std::move(text)) {}
  std::string GetSource() override { return FText; }
  double GetAge() override { return -1; }

private:
  std::string FText;
};

} // namespace

std::shared_ptr<IOTAFile> StringToIOTAFile(const std::string &text) { return std::make_shared<TStringFile>(text); }

bool VarToBool(const TVariant &value) {
  struct Visitor {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool b) const { return b; }
    bool operator()(std::int32_t i) const { return i != 0; }
    bool operator()(const std::string &s) const {
      const auto text = System::Trim(s);
      if (System::SameText(text, "True"))
        return true;
      if (System::SameText(text, "False"))
        return false;
      // Parsing as 64 bits lets "3000000000" count as true although it exceeds an int32 option.
      // Blank text is no integer and throws, unlike the empty variant, which is false.
      const auto number = System::TryParseInt<std::int64_t>(text);
      if (!number)
        throw EVariantTypeCastError("Could not convert variant of type (String) \"" + s + "\" into type (Boolean)");
      return *number != 0;
    }
  };
  return std::visit(Visitor{}, value);
}

std::string VarToStr(const TVariant &value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int32_t i) const { return std::to_string(i); }
    std::string operator()(const std::string &s) const { return s; }
  };
  return std::visit(Visitor{}, value);
}

std::shared_ptr<void> TServiceRegistry::QueryService(const std::type_info &type) const {
  // Only the exact type matches: a service added under a derived interface is not found by its
  // base. GetService can cast the void pointer back to T because Add stored it from a pointer to
  // that same T.
  const auto it = FServices.find(std::type_index(type));
  return it == FServices.end() ? nullptr : it->second;
}

} // namespace ToolsAPI

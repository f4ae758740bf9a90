// Any input must either parse or raise ESyntaxTreeException; anything else (a crash, another exception,
// a sanitizer report, a time-out) is a finding. The first byte picks the dialect; include files named
// "self.inc" return the input itself, "impl.inc" a routine, every other name a small fixed text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DelphiAST/PasSyntaxTreeBuilder.h"
#include "DelphiAST/TreeQueries.h"

namespace {

class TFuzzIncludes : public DelphiAST::IIncludeHandler {
public:
  explicit TFuzzIncludes(std::string_view input) : FInput(input) {}
  bool GetIncludeFileContent(const std::string &, const std::string &includeName, std::string &content,
                             std::string &fileName) override {
    if (includeName == "missing.inc")
      return false;
    if (includeName == "self.inc")
      content = std::string(FInput);
    else if (includeName == "impl.inc") // a routine for the implementation section
      content = "procedure TInc.Inc1;\nbegin\n  Inc1;\nend;\n";
    else
      content = "{$IFDEF X}procedure Inc1;{$ENDIF} type TInc = class end;";
    fileName = includeName;
    return true;
  }

private:
  std::string_view FInput;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  DelphiAST::TPasSyntaxTreeBuilder builder;
  if (size > 0 && (data[0] & 1))
    builder.InitDefinesDefinedByFreePascal();
  else
    builder.InitDefinesDefinedByCompiler();
  builder.SetIncludeHandler(std::make_shared<TFuzzIncludes>(input));
  try {
    auto root = builder.Run(input, "fuzz.pas");
    for (int line = 1; line < 40; line += 7)
      (void)DelphiAST::GetTestNameAtLine(*root, line);
    (void)DelphiAST::FindMethodLine(*root, "TFoo", "Bar");
    (void)DelphiAST::FindMethodBlock(*root, "TInc", "Inc1");
  } catch (const DelphiAST::ESyntaxTreeException &) {
  }
  return 0;
}
